#include "walk.h"
#include "budget.h"
#include "system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace scan {

namespace {
std::atomic<std::size_t> liveFolders{0};
} // namespace

Folder::Folder(int fd) : fd_(fd)
{
	liveFolders.fetch_add(1, std::memory_order_relaxed);
}

Folder::~Folder()
{
	close(fd_);
	liveFolders.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t Folder::live()
{
	return liveFolders.load(std::memory_order_relaxed);
}

namespace {

using Entry = sys::Entry;
using sys::Type;

using FolderRef = std::shared_ptr<const Folder>;

// A folder opened and read: its handle, what fstat said of it, and its
// entries in the byte order of their names; or the error that stopped it
// at each stage.
struct Listing {
	FolderRef self;
	int openError = 0;
	Identity identity;
	int statError = 0;
	std::vector<Entry> entries;
	int readError = 0;
};

// A PATH given on the command line is opened by its path: no folder holds
// it.
constexpr int ByPath = -1;

int openFolder(int at, const std::string &name, bool follow)
{
	const unsigned how = sys::AsFolder | (follow ? sys::Follow : 0U);
	return at == ByPath ? sys::openPath(name, how) : sys::openAt(at, name, how);
}

// Reads the folder open on fd, which it takes.
Listing list(int fd)
{
	Listing l;
	l.self = std::make_shared<const Folder>(fd);
	sys::Info info;
	l.statError = sys::infoOf(fd, info);
	if (l.statError != 0) {
		return l;
	}
	l.identity = info.identity;
	l.readError = sys::listFolder(fd, l.entries);
	// Byte order, whatever the locale.
	std::sort(l.entries.begin(), l.entries.end(),
		  [](const Entry &a, const Entry &b) { return a.name < b.name; });
	return l;
}

Listing list(int at, const std::string &name, bool follow)
{
	const int fd = openFolder(at, name, follow);
	if (fd < 0) {
		Listing l;
		l.openError = errno;
		return l;
	}
	return list(fd);
}

// Folders read ahead of the walk by threads of their own: on a share or a
// cold disk each request waits, and a walk that read one folder at a time
// would keep the judging threads waiting for work. The walk still takes
// each listing in its own order, so what it gives is the same.
class ReadAhead {
public:
	struct Request {
		FolderRef parent;
		std::string name;
		bool follow = false;
		bool done = false;
		Listing listing;
	};
	using RequestRef = std::shared_ptr<Request>;

	explicit ReadAhead(unsigned threads)
	    : limit_(budget::readAhead(sys::openFileLimit())), wanted_(threads)
	{
	}
	~ReadAhead()
	{
		{
			const std::lock_guard<std::mutex> lock(mutex_);
			closed_ = true;
			queue_.clear();
		}
		work_.notify_all();
		for (std::thread &t : threads_) {
			t.join();
		}
	}
	ReadAhead(const ReadAhead &) = delete;
	ReadAhead &operator=(const ReadAhead &) = delete;

	// A folder to read for the walk; null where none is read ahead (too
	// many already, or no thread to read it), so the walk reads it itself.
	RequestRef ask(const FolderRef &parent, const std::string &name, bool follow)
	{
		const std::lock_guard<std::mutex> lock(mutex_);
		if (!started_) {
			started_ = true;
			try {
				for (unsigned i = 0; i < wanted_; ++i) {
					threads_.emplace_back([this] { work(); });
				}
			} catch (const std::system_error &) {
				// Those that started read ahead; without any, the walk
				// reads every folder itself, as it would anyway.
			}
		}
		if (threads_.empty() || pending_ >= limit_ ||
		    !slow_.load(std::memory_order_relaxed)) {
			return nullptr;
		}
		auto request = std::make_shared<Request>();
		request->parent = parent;
		request->name = name;
		request->follow = follow;
		queue_.push_back(request);
		++pending_;
		work_.notify_one();
		return request;
	}

	// Reads a folder, and learns from how long it took.
	Listing timed(int at, const std::string &name, bool follow)
	{
		const auto started = std::chrono::steady_clock::now();
		Listing listing = list(at, name, follow);
		if (std::chrono::steady_clock::now() - started > budget::Slow) {
			slow_.store(true, std::memory_order_relaxed);
		}
		return listing;
	}

	// The listing asked for, once read.
	Listing take(const RequestRef &request)
	{
		std::unique_lock<std::mutex> lock(mutex_);
		done_.wait(lock, [&] { return request->done; });
		--pending_;
		return std::move(request->listing);
	}

	// A request the walk no longer wants: its folder is closed with it.
	void drop(const RequestRef &request)
	{
		const std::lock_guard<std::mutex> lock(mutex_);
		--pending_;
		const auto at = std::find(queue_.begin(), queue_.end(), request);
		if (at != queue_.end()) {
			queue_.erase(at);
		}
	}

private:
	// Folders read ahead and not yet taken, each open.
	const std::size_t limit_;

	void work()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			work_.wait(lock, [this] { return closed_ || !queue_.empty(); });
			if (closed_) {
				return;
			}
			const RequestRef request = queue_.front();
			queue_.pop_front();
			lock.unlock();
			Listing listing =
				list(request->parent->fd(), request->name, request->follow);
			lock.lock();
			request->listing = std::move(listing);
			request->done = true;
			done_.notify_all();
		}
	}

	const unsigned wanted_;
	// Whether a folder has taken long to read: on a warm cache reading one
	// costs less than handing it to another thread.
	std::atomic<bool> slow_{false};
	std::mutex mutex_;
	std::condition_variable work_;
	std::condition_variable done_;
	std::deque<RequestRef> queue_;
	std::vector<std::thread> threads_;
	std::size_t pending_ = 0;
	bool started_ = false;
	bool closed_ = false;
};

class Walker {
public:
	Walker(const Options &options, const Sink &sink)
	    : options_(options), sink_(sink),
	      // One thread judging is one thread in all.
	      ahead_(options.jobs > 1 ? std::min(options.jobs, 8U) : 0)
	{
	}

	bool root(std::size_t index);

private:
	bool folder(const std::string &path, const Listing &listing);
	bool entry(const FolderRef &parent, const std::string &path, const Entry &entry,
		   const ReadAhead::RequestRef &request);
	bool failure(std::string path, std::string reason, Task::Unit unit = Task::Unit::Image)
	{
		Task task;
		task.kind = Kind::Failure;
		task.unit = unit;
		task.path = std::move(path);
		task.reason = std::move(reason);
		return give(std::move(task));
	}
	bool give(Task &&task)
	{
		if (stopping()) {
			return false;
		}
		task.root = root_;
		return sink_(std::move(task));
	}

	const Options &options_;
	const Sink &sink_;
	// The folders from the PATH down to the one being read: with -L, a
	// link back to one of them is a loop.
	std::vector<Identity> ancestors_;
	std::size_t root_ = 0;
	ReadAhead ahead_;
};

std::string join(const std::string &folder, const std::string &name)
{
	if (!folder.empty() && std::strchr(sys::Separators, folder.back()) != nullptr) {
		return folder + name;
	}
	return folder + '/' + name;
}

// A PATH is taken for what it names: a link given on the command line is
// followed, as ls and du follow it. A file is reached through its folder,
// like any file that a walk finds.
bool Walker::root(std::size_t index)
{
	root_ = index;
	const std::string &path = options_.paths[index];
	sys::Info info;
	const Task::Unit unit =
		options_.archives && isArchiveName(path) ? Task::Unit::Archive : Task::Unit::Image;
	if (const int error = sys::infoPath(path, info); error != 0) {
		return failure(path, std::strerror(error), unit);
	}
	if (info.type == Type::Folder) {
		return folder(path, ahead_.timed(ByPath, path, true));
	}
	Task task;
	task.path = path;
	task.follow = true;
	if (info.type != Type::File && info.type != Type::Device) {
		task.kind = Kind::Stream;
		return give(std::move(task));
	}
	const int fd = sys::openPath(parentOf(path), sys::AsFolder | sys::Follow);
	if (fd < 0) {
		return failure(path, std::strerror(errno), unit);
	}
	task.folder = std::make_shared<const Folder>(fd);
	task.name = baseOf(path);
	task.kind = options_.archives && info.type == Type::File && isArchiveName(path)
			    ? Kind::Archive
			    : Kind::Image;
	return give(std::move(task));
}

// Walks what a folder holds; its subfolders are read ahead, in the order
// the walk will take them.
bool Walker::folder(const std::string &path, const Listing &listing)
{
	if (listing.openError != 0) {
		return failure(path, std::strerror(listing.openError), Task::Unit::Folder);
	}
	if (listing.statError != 0) {
		return failure(path, std::strerror(listing.statError), Task::Unit::Folder);
	}
	if (options_.follow &&
	    std::find(ancestors_.begin(), ancestors_.end(), listing.identity) != ancestors_.end()) {
		return failure(path, "link loop", Task::Unit::Folder);
	}
	const std::vector<Entry> &entries = listing.entries;
	std::vector<ReadAhead::RequestRef> requests(entries.size());
	for (std::size_t i = 0; i < entries.size(); ++i) {
		if (entries[i].type == Type::Folder && !isAppleMetadata(entries[i].name) &&
		    entries[i].name != "__MACOSX") {
			requests[i] = ahead_.ask(listing.self, entries[i].name, options_.follow);
		}
	}
	ancestors_.push_back(listing.identity);
	bool going = true;
	std::size_t i = 0;
	for (; going && i < entries.size(); ++i) {
		going = entry(listing.self, join(path, entries[i].name), entries[i], requests[i]);
	}
	for (; i < entries.size(); ++i) {
		if (requests[i]) {
			ahead_.drop(requests[i]);
		}
	}
	ancestors_.pop_back();
	// What could be read is judged; the folder's failure comes after it.
	if (going && listing.readError != 0) {
		going = failure(path, std::strerror(listing.readError), Task::Unit::Folder);
	}
	return going;
}

bool Walker::entry(const FolderRef &parent, const std::string &path, const Entry &e,
		   const ReadAhead::RequestRef &request)
{
	if (isAppleMetadata(e.name) || e.name == "__MACOSX") {
		return true;
	}
	const bool image = isImageName(e.name, options_);
	const bool named = image || (options_.archives && isArchiveName(e.name));
	Type type = e.type;
	// With -L a link is what it leads to; a file system that gives no type
	// is asked.
	if (type == Type::Unknown || (options_.follow && type == Type::Link)) {
		sys::Info info;
		if (const int error = sys::infoAt(parent->fd(), e.name, options_.follow, info);
		    error != 0) {
			// A link that leads nowhere, or to itself, where an image
			// or a folder was to be.
			if (named) {
				return failure(path, std::strerror(error),
					       image ? Task::Unit::Image : Task::Unit::Archive);
			}
			return true;
		}
		type = info.type == Type::Folder || info.type == Type::File ? info.type
									    : Type::Unknown;
	}
	if (type == Type::Folder) {
		// Without -L, a folder that has become a link since it was
		// listed is not entered.
		return folder(path, request ? ahead_.take(request)
					    : ahead_.timed(parent->fd(), e.name, options_.follow));
	}
	if (type != Type::File || !named) {
		// Links not followed, FIFOs, sockets, devices: never opened.
		return true;
	}
	Task task;
	task.kind = image ? Kind::Image : Kind::Archive;
	task.folder = parent;
	task.name = e.name;
	task.follow = options_.follow;
	task.walked = true;
	task.path = path;
	return give(std::move(task));
}

} // namespace

bool walk(const Options &options, const Sink &sink)
{
	Walker walker(options, sink);
	for (std::size_t i = 0; i < options.paths.size(); ++i) {
		if (!walker.root(i)) {
			return false;
		}
	}
	return true;
}

} // namespace scan
