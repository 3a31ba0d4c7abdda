#include "walk.h"
#include "read_ahead.h"
#include "system.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace scan {

namespace {

using sys::Entry;
using sys::Type;

// The deepest folders of the walk are held open, so that a tree no deeper
// than this is walked with no more system calls than a folder read and each
// of its entries opened. A folder above them is let go, and opened again
// through its child's "..", which is the folder itself for certain only
// where it is the one that the walk recorded: a folder that has been moved
// meanwhile is not walked on, whatever lies there now.
constexpr std::size_t HeldDeepest = 32;

// The folders the walk itself may hold open: half of what the process may
// open, the rest left to the judging. Those that cannot be reached again
// through "..", above a folder entered through a link with -L or where the
// system opens no "..", stay open within it; a folder past it is a failure.
std::size_t walkBudget()
{
	const std::size_t files = sys::openFileLimit();
	if (files == static_cast<std::size_t>(-1)) {
		return 1U << 16U;
	}
	return std::max<std::size_t>(2, files / 2);
}

constexpr const char *TooDeep = "nested too deep: its folders cannot all be held open";
constexpr const char *Changed = "changed during the walk";

struct IdentityHash {
	std::size_t operator()(const Identity &id) const
	{
		return std::hash<std::uint64_t>()(id.ino) ^
		       (std::hash<std::uint64_t>()(id.dev) << 1U);
	}
};

// A folder being walked: its listing, what each of its names was taken for,
// the next entry to walk, and how its path ends in the walk's path.
struct Frame {
	Listing listing; // its handle let go while the folder is above the held ones
	std::vector<Naming> names;
	std::vector<ReadAhead::RequestRef> requests;
	std::size_t next = 0;
	std::size_t pathLength = 0;
	// Kept open below the held folders: its child cannot lead back to it.
	bool pinned = false;
	// Could not be opened again: its remaining entries are not walked.
	bool lost = false;
};

void appendName(std::string &folder, const std::string &name)
{
	if (folder.empty() || std::strchr(sys::Separators, folder.back()) == nullptr) {
		folder += '/';
	}
	folder += name;
}

class Walker {
public:
	Walker(const Options &options, const Readers &readers, const Sink &sink)
	    : options_(options), sink_(sink), ahead_(readers.threads, readers.fromStart),
	      budget_(walkBudget()), window_(std::min(HeldDeepest, budget_))
	{
	}

	Flow root(std::size_t index);

private:
	Flow walkFrom(Listing &&listing);
	Flow enter(Listing &&listing);
	Flow entry(std::size_t index);
	Flow done();
	[[nodiscard]] bool makeRoom();
	void leave();
	[[nodiscard]] std::string pathOf(const Frame &frame) const
	{
		return path_.substr(0, frame.pathLength);
	}
	Flow failure(std::string path, std::string reason, Task::Unit unit = Task::Unit::Image)
	{
		Task task;
		task.kind = Kind::Failure;
		task.unit = unit;
		task.path = std::move(path);
		task.reason = std::move(reason);
		return give(std::move(task));
	}
	Flow give(Task &&task)
	{
		if (stopping()) {
			return Flow::Stop;
		}
		task.root = root_;
		return sink_(std::move(task));
	}

	const Options &options_;
	const Sink &sink_;
	ReadAhead ahead_;
	const std::size_t budget_;
	const std::size_t window_;
	std::size_t root_ = 0;
	// The folders from the PATH down to the one being walked, each one's
	// path the start of the next: the stack's depth is the tree's, not the
	// program's.
	std::vector<Frame> stack_;
	std::string path_;
	// Frames holding their folder open.
	std::size_t open_ = 0;
	// With -L, a link back to one of the folders being walked is a loop.
	std::unordered_set<Identity, IdentityHash> ancestors_;
};

// A PATH is taken for what it names: a link given on the command line is
// followed, as ls and du follow it. A file is reached through its folder,
// like any file that a walk finds, and judged whatever its name: an archive
// where the name says so.
Flow Walker::root(std::size_t index)
{
	root_ = index;
	const std::string &path = options_.paths[index];
	const bool archive = naming(path, options_).archive;
	const Task::Unit unit = archive ? Task::Unit::Archive : Task::Unit::Image;
	sys::Info info;
	if (const int error = sys::infoPath(path, info); error != 0) {
		return failure(path, std::strerror(error), unit);
	}
	if (info.type == Type::Folder) {
		path_ = path;
		return walkFrom(ahead_.timed(ByPath, path, true));
	}
	Task task;
	task.path = path;
	task.follow = true;
	if (info.type != Type::File && info.type != Type::Device) {
		task.kind = Kind::Stream;
		return give(std::move(task));
	}
	sys::Fd fd;
	if (const int error = sys::openPath(parentOf(path), sys::AsFolder | sys::Follow, fd);
	    error != 0) {
		return failure(path, std::strerror(error), unit);
	}
	task.folder = std::make_shared<const Folder>(std::move(fd));
	task.name = baseOf(path);
	task.kind = archive && info.type == Type::File ? Kind::Archive : Kind::Image;
	return give(std::move(task));
}

// Walks a PATH's folder, depth first, one entry at a time.
Flow Walker::walkFrom(Listing &&listing)
{
	Flow flow = enter(std::move(listing));
	while (flow == Flow::Continue && !stack_.empty()) {
		Frame &top = stack_.back();
		if (top.lost && top.next < top.listing.entries.size()) {
			flow = failure(pathOf(top), Changed, Task::Unit::Folder);
			leave();
		} else if (top.next < top.listing.entries.size()) {
			flow = entry(top.next++);
		} else {
			// What could be read is judged; the folder's failure comes
			// after it.
			const int error = top.listing.readError;
			std::string path = pathOf(top);
			if (error == 0) {
				flow = done();
			}
			leave();
			if (error != 0) {
				flow = failure(std::move(path), std::strerror(error),
					       Task::Unit::Folder);
			}
		}
	}
	while (!stack_.empty()) {
		leave();
	}
	return flow;
}

// A folder listed, at path_: walked next, its subfolders read ahead in the
// order the walk will take them.
Flow Walker::enter(Listing &&listing)
{
	if (listing.openError != 0) {
		return failure(path_, std::strerror(listing.openError), Task::Unit::Folder);
	}
	if (listing.statError != 0) {
		return failure(path_, std::strerror(listing.statError), Task::Unit::Folder);
	}
	if (options_.follow && ancestors_.count(listing.identity) != 0) {
		return failure(path_, "link loop", Task::Unit::Folder);
	}
	if (!makeRoom()) {
		return failure(path_, TooDeep, Task::Unit::Folder);
	}
	Frame frame;
	frame.listing = std::move(listing);
	frame.pathLength = path_.size();
	const std::vector<Entry> &entries = frame.listing.entries;
	frame.names.reserve(entries.size());
	frame.requests.resize(entries.size());
	for (std::size_t i = 0; i < entries.size(); ++i) {
		frame.names.push_back(naming(entries[i].name, options_));
		if (entries[i].type == Type::Folder && !frame.names[i].metadata) {
			frame.requests[i] =
				ahead_.ask(frame.listing.self, entries[i].name, options_.follow);
		}
	}
	if (options_.follow) {
		ancestors_.insert(frame.listing.identity);
	}
	stack_.push_back(std::move(frame));
	++open_;
	return Flow::Continue;
}

// The folder above child, opened again through its "..": null where that
// is not the folder the walk recorded there.
FolderRef reopened(const Frame &child, const Identity &recorded)
{
	if (!child.listing.self) {
		return nullptr;
	}
	sys::Fd fd;
	if (sys::openAt(child.listing.self->fd(), "..", sys::AsFolder, fd) != 0) {
		return nullptr;
	}
	auto folder = std::make_shared<const Folder>(std::move(fd));
	sys::Info info;
	if (sys::infoOf(folder->fd(), info) != 0 || info.identity != recorded) {
		return nullptr;
	}
	return folder;
}

// Before a folder is entered: the one that it moves out of the held ones is
// let go where its child leads back to it, and kept open otherwise, within
// the budget. False where the budget is spent.
bool Walker::makeRoom()
{
	if (stack_.size() >= window_) {
		Frame &out = stack_[stack_.size() - window_];
		if (out.listing.self && !out.pinned) {
			if (reopened(stack_[stack_.size() - window_ + 1], out.listing.identity)) {
				out.listing.self.reset();
				--open_;
			} else {
				out.pinned = true;
			}
		}
	}
	return open_ < budget_;
}

// The folder walked is done with; the one that comes back among the held
// ones is opened again through its child.
void Walker::leave()
{
	Frame &top = stack_.back();
	for (std::size_t i = top.next; i < top.requests.size(); ++i) {
		if (top.requests[i]) {
			ahead_.drop(top.requests[i]);
		}
	}
	if (options_.follow) {
		ancestors_.erase(top.listing.identity);
	}
	if (top.listing.self) {
		--open_;
	}
	stack_.pop_back();
	if (stack_.size() < window_) {
		return;
	}
	Frame &back = stack_[stack_.size() - window_];
	if (back.listing.self || back.lost) {
		return;
	}
	back.listing.self = reopened(stack_[stack_.size() - window_ + 1], back.listing.identity);
	if (back.listing.self) {
		++open_;
	} else {
		back.lost = true;
	}
}

// The folder walked is done with, and read whole: it comes after all that
// was found in it, so that a move may remove it once it has emptied it,
// through the folder above, which is held open. A PATH is never removed.
Flow Walker::done()
{
	if (options_.sort != Sort::Move || stack_.size() < 2) {
		return Flow::Continue;
	}
	const Frame &top = stack_.back();
	const Frame &above = stack_[stack_.size() - 2];
	if (!above.listing.self) {
		return Flow::Continue;
	}
	Task task;
	task.kind = Kind::Folder;
	task.folder = above.listing.self;
	task.name = path_.substr(above.pathLength, top.pathLength - above.pathLength);
	task.name.erase(0, task.name.find_first_not_of(sys::Separators));
	task.path = pathOf(top);
	task.identity = top.listing.identity;
	task.entries = top.listing.entries.size();
	return give(std::move(task));
}

// The entry at index in the folder being walked.
Flow Walker::entry(std::size_t index)
{
	Frame &top = stack_.back();
	const Entry &e = top.listing.entries[index];
	const Naming &named = top.names[index];
	if (named.metadata) {
		return Flow::Continue;
	}
	path_.resize(top.pathLength);
	appendName(path_, e.name);
	const FolderRef parent = top.listing.self;
	const bool wanted = named.image || named.archive;
	Type type = e.type;
	// With -L a link is what it leads to; a file system that gives no type
	// is asked.
	if (type == Type::Unknown || (options_.follow && type == Type::Link)) {
		sys::Info info;
		if (const int error = sys::infoAt(parent->fd(), e.name, options_.follow, info);
		    error != 0) {
			// A link that leads nowhere, or to itself, where an image
			// or a folder was to be.
			if (wanted) {
				return failure(path_, std::strerror(error),
					       named.image ? Task::Unit::Image
							   : Task::Unit::Archive);
			}
			return Flow::Continue;
		}
		type = info.type == Type::Folder || info.type == Type::File ? info.type
									    : Type::Unknown;
	}
	if (type == Type::Folder) {
		// Without -L, a folder that has become a link since it was
		// listed is not entered.
		// The request let go with it holds its parent open: one for each
		// level of the tree, were they kept until their folders are done.
		const ReadAhead::RequestRef request = std::move(top.requests[index]);
		return enter(request ? ahead_.take(request)
				     : ahead_.timed(parent->fd(), e.name, options_.follow));
	}
	if (type != Type::File || !wanted) {
		// Links not followed, FIFOs, sockets, devices: never opened.
		return Flow::Continue;
	}
	Task task;
	task.kind = named.image ? Kind::Image : Kind::Archive;
	task.folder = parent;
	task.name = e.name;
	task.follow = options_.follow;
	task.walked = true;
	task.path = path_;
	return give(std::move(task));
}

} // namespace

Readers readersFor(const Options &options)
{
	Readers readers;
	// One thread judging is one thread in all.
	readers.threads = options.jobs > 1 ? std::min(options.jobs, 8U) : 0;
	return readers;
}

Flow walk(const Options &options, const Sink &sink)
{
	return walk(options, readersFor(options), sink);
}

Flow walk(const Options &options, const Readers &readers, const Sink &sink)
{
	Walker walker(options, readers, sink);
	for (std::size_t i = 0; i < options.paths.size(); ++i) {
		if (walker.root(i) == Flow::Stop) {
			return Flow::Stop;
		}
	}
	return Flow::Continue;
}

} // namespace scan
