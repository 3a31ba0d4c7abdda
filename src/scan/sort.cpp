#include "sort.h"
#include "plan.h"
#include "system.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace scan {
namespace {

// mkdir -p for DIR, which the user named: every folder of path that is
// missing, with the user's umask.
int makeFolders(const std::string &path)
{
	sys::Info info;
	if (const int error = sys::infoPath(path, info); error != ENOENT) {
		if (error != 0) {
			return error;
		}
		return info.type == sys::Type::Folder ? 0 : ENOTDIR;
	}
	const std::string parent = parentOf(path);
	if (parent != path) {
		const int error = makeFolders(parent);
		if (error != 0) {
			return error;
		}
	}
	const int error = sys::makeFolder(path);
	return error == EEXIST ? 0 : error;
}

// The path with every link and dot resolved, for a path that may not exist
// yet: its longest existing part resolved, the rest appended. Empty where
// that cannot be known.
std::string resolved(const std::string &path)
{
	std::string head = path;
	std::vector<std::string> rest;
	for (;;) {
		std::string out;
		const int error = sys::realPath(head, out);
		if (error == 0) {
			for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
				out += (out == "/" ? "" : "/") + *it;
			}
			return out;
		}
		if (error != ENOENT) {
			return "";
		}
		head = withoutTrailingSlashes(head);
		const std::string base = baseOf(head);
		if (base.empty() || base == "." || base == "..") {
			return "";
		}
		rest.push_back(base);
		head = parentOf(head);
	}
}

bool within(const std::string &inner, const std::string &outer)
{
	return inner == outer || outer == "/" ||
	       (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
		inner[outer.size()] == '/');
}

} // namespace

struct Sorter::Destination {
	std::string key;
	sys::Fd fd;
	Destination(std::string k, sys::Fd f) : key(std::move(k)), fd(std::move(f))
	{
	}
};

Sorter::Sorter(const Options &options) : options_(options), root_(sys::mayChown())
{
}

// DIR last, and its lock with it.
Sorter::~Sorter()
{
	open_.clear();
	placer_.reset();
	dir_.close();
}

// A folder inside another would be walked twice, its images sorted by the
// first walk and missed by the second; DIR inside one would be walked while
// it fills.
std::string Sorter::refused() const
{
	const std::string dir = resolved(options_.sortTo);
	if (dir.empty()) {
		return options_.sortTo + ": cannot tell where it is";
	}
	std::vector<std::string> walked;
	for (const std::string &path : options_.paths) {
		walked.push_back(resolved(path));
		if (walked.back().empty()) {
			return path + ": cannot tell where it is";
		}
	}
	for (std::size_t i = 0; i < options_.paths.size(); ++i) {
		sys::Info info;
		if (sys::infoPath(options_.paths[i], info) != 0 || info.type != sys::Type::Folder) {
			continue;
		}
		if (within(dir, walked[i])) {
			return options_.sortTo + ": inside " + options_.paths[i] +
			       ", which is walked";
		}
		for (std::size_t j = 0; j < options_.paths.size(); ++j) {
			if (j != i && within(walked[j], walked[i])) {
				return options_.paths[j] + ": inside " + options_.paths[i] +
				       ", which is walked";
			}
		}
	}
	return "";
}

std::string Sorter::prepare()
{
	if (std::string why = refused(); !why.empty()) {
		return why;
	}
	const std::string top = withoutTrailingSlashes(options_.sortTo);
	if (options_.dryRun) {
		// A DIR still to be made has nothing in the way.
		sys::openPath(top, sys::AsFolder | sys::Follow, dir_);
		placer_ = std::make_unique<Placer>(dir_.get(), top, root_);
		return "";
	}
	int error = makeFolders(top);
	if (error == 0) {
		error = sys::openPath(top, sys::AsFolder | sys::Follow, dir_);
	}
	if (error != 0) {
		return options_.sortTo + ": " + std::strerror(error);
	}
	// Two runs into one DIR would each take the other's temporaries for
	// leftovers.
	if (const int locked = sys::lockFolder(dir_.get()); locked != 0) {
		return locked == EWOULDBLOCK
			       ? options_.sortTo + ": another romtell-scan is sorting into it"
			       : options_.sortTo + ": " + std::strerror(locked);
	}
	// What a run that was stopped left: the lock says it is not live.
	placer_ = std::make_unique<Placer>(dir_.get(), top, root_);
	placer_->clearLeftovers();
	return "";
}

void Sorter::place(Task &task)
{
	if (task.kind == Kind::Folder) {
		task.placement = emptied(task);
		return;
	}
	task.placement = carryOut(plan(task, options_), task);
	if (options_.sort == Sort::Move && task.walked &&
	    task.placement.result == Placement::Result::Placed) {
		wentFrom(task.folder->fd());
	}
}

void Sorter::wentFrom(int folder)
{
	sys::Info info;
	if (sys::infoOf(folder, info) == 0) {
		++gone_[{info.identity.dev, info.identity.ino}];
	}
}

// A folder goes only where the move took every name it held when it was
// listed: one empty before, or holding anything that stays, stays. It is
// removed by its name in the folder above, held open since the walk, and
// only while that name is the folder the walk listed, never a link; one
// that is not empty by then stays, the system says so.
Placement Sorter::emptied(const Task &folder)
{
	Placement placed;
	const auto it = gone_.find({folder.identity.dev, folder.identity.ino});
	if (it == gone_.end()) {
		return placed;
	}
	const std::size_t gone = it->second;
	gone_.erase(it);
	sys::Info there;
	if (gone != folder.entries || !folder.folder ||
	    sys::infoAt(folder.folder->fd(), folder.name, false, there) != 0 ||
	    there.type != sys::Type::Folder || there.identity != folder.identity) {
		return placed;
	}
	if (!options_.dryRun) {
		const int error = sys::removeFolderAt(folder.folder->fd(), folder.name);
		if (error == ENOTEMPTY || error == EEXIST || error == ENOENT) {
			return placed;
		}
		if (error != 0) {
			placed.result = Placement::Result::Failed;
			placed.reason = std::strerror(error);
			return placed;
		}
	}
	placed.result = Placement::Result::Placed;
	wentFrom(folder.folder->fd());
	return placed;
}

// A plan to move or copy meets the file system here: the image's name may
// be a link, the folders under DIR may not be made, and in a dry run only
// what is at the destination is looked at.
Placement Sorter::carryOut(const Plan &plan, const Task &task)
{
	Placement placed = plan.placement();
	if (plan.action != Plan::Action::Move && plan.action != Plan::Action::Copy) {
		return placed;
	}
	const Source source{task.folder->fd(), task.name, task.follow, task.identity};
	const bool moving = plan.action == Plan::Action::Move;
	if (moving && isLink(source)) {
		placed.result = Placement::Result::Left;
		placed.reason = "a symbolic link, which is not moved";
		return placed;
	}
	std::string failed;
	int folder = -1;
	const int error = folderOf(plan.verdict, plan.folders, !options_.dryRun, failed, folder);
	const Target target{folder, plan.name, plan.destination};
	if (error != 0 && (!options_.dryRun || error != ENOENT)) {
		placed.result = Placement::Result::Failed;
		placed.reason = failed + ": " + std::strerror(error);
		return placed;
	}
	if (options_.dryRun) {
		// A folder still to be made holds nothing in the way.
		placed.result = Placement::Result::Placed;
		if (target.folder >= 0) {
			placed = look(source, target);
		}
	} else {
		placed = moving ? placer_->move(source, target) : placer_->copy(source, target);
	}
	placed.whole = plan.whole;
	return placed;
}

// The folder under DIR for the verdict and the folders of the image's path
// under its PATH, made where missing when make is set: folder, which the
// sorter keeps, or the error, and failed set to the path that failed.
int Sorter::folderOf(const std::string &verdict, const std::vector<std::string> &parts, bool make,
		     std::string &failed, int &folder)
{
	std::string key = verdict;
	for (const std::string &part : parts) {
		key += '/';
		key += part;
	}
	for (const auto &d : open_) {
		if (d->key == key) {
			folder = d->fd.get();
			return 0;
		}
	}
	failed = withoutTrailingSlashes(options_.sortTo);
	if (!dir_.valid()) {
		return ENOENT;
	}
	std::vector<std::string> all = {verdict};
	all.insert(all.end(), parts.begin(), parts.end());
	int at = dir_.get();
	sys::Fd held;
	for (const std::string &part : all) {
		failed += '/';
		failed += part;
		if (make) {
			if (const int error = sys::makeFolderAt(at, part, false);
			    error != 0 && error != EEXIST) {
				return error;
			}
		}
		sys::Fd next;
		if (const int error = openFolder(at, part, next); error != 0) {
			return error;
		}
		held = std::move(next);
		at = held.get();
	}
	// One folder a verdict is kept: the other verdict's stays open.
	for (auto it = open_.begin(); it != open_.end(); ++it) {
		if ((*it)->key.compare(0, verdict.size() + 1, verdict + "/") == 0 ||
		    (*it)->key == verdict) {
			open_.erase(it);
			break;
		}
	}
	open_.push_back(std::make_unique<Destination>(key, std::move(held)));
	folder = open_.back()->fd.get();
	return 0;
}

} // namespace scan
