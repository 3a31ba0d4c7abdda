// The verdict on each image: romtell's test, on a loose file (loose.cpp)
// or on an archive's members (archive_reading.cpp).
#include "cache.h"
#include "judging.h"
#include "scan.h"
#include "system.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace scan {
namespace {

// Opens the task's file through the folder it was found in; only a stream
// is opened by its path. When sorting, what was opened is remembered, so
// that only the file judged is ever moved or copied.
int openTask(Task &task, const Options &options, sys::Fd &fd)
{
	unsigned how = sys::AsFile;
	// A walk that does not follow links met a file, not a link: should the
	// entry have changed meanwhile, opening it must not follow one either.
	if (task.follow) {
		how |= sys::Follow;
	}
	// What a walk found as a regular file may be a FIFO by now: opening
	// it must not wait for a writer, and reading it then fails.
	if (task.walked) {
		how |= sys::NoBlock;
	}
	// A stream named on the command line waits for its writer in its
	// reads, where a request to stop is seen.
	if (task.kind == Kind::Stream) {
		how |= sys::Stream;
	}
	const int error = task.folder ? sys::openAt(task.folder->fd(), task.name, how, fd)
				      : sys::openPath(task.path, how, fd);
	sys::Info info;
	if (error == 0 && options.sort != Sort::None && sys::infoOf(fd.get(), info) == 0) {
		task.identity = info.identity;
	}
	return error;
}

// Where a file's times are within this of the clock, it may be written
// again within the same tick of its file system's clock (a FAT one keeps
// two seconds), its size and times left as they were: its judging is not
// kept.
constexpr std::chrono::nanoseconds Settling = std::chrono::seconds(2);

std::chrono::nanoseconds sinceEpoch(const sys::Time &t)
{
	return std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanoseconds);
}

// What the bytes alone decided is kept: a failure may be the system's (a
// read error, memory) and pass.
bool worthKeeping(const Task &task, const FileKey &key)
{
	const auto now = std::chrono::system_clock::now().time_since_epoch();
	if (now - std::max(sinceEpoch(key.modified), sinceEpoch(key.changed)) <= Settling) {
		return false;
	}
	if (task.kind == Kind::Archive) {
		return std::none_of(task.members.begin(), task.members.end(),
				    [](const Member &m) { return m.outcome == Outcome::Failed; });
	}
	return task.outcome != Outcome::Failed;
}

// Under --cache, a regular file that is what it was when judged before
// takes that judging; one judged now is kept.
class Remembered {
public:
	Remembered(Task &task, const Options &options)
	    : task_(task), options_(options), cache_(options.remembered)
	{
		if (cache_ == nullptr || (task.kind != Kind::Image && task.kind != Kind::Archive)) {
			cache_ = nullptr;
			return;
		}
		context_ = judgingContext(task, options);
	}
	// Looked up by its name in its folder, as opening it would take it:
	// a file found so is not even opened. Its change time moves with its
	// mode and owner, so that one that could no longer be read is not
	// found.
	bool foundByName()
	{
		sys::Info info;
		if (cache_ == nullptr || !task_.folder ||
		    sys::infoAt(task_.folder->fd(), task_.name, task_.follow, info) != 0 ||
		    info.type != sys::Type::File || !found(keyOf(info))) {
			return false;
		}
		if (options_.sort != Sort::None) {
			task_.identity = info.identity;
		}
		return true;
	}
	// What is kept is keyed by the file that was read.
	void opened(int fd)
	{
		sys::Info info;
		if (cache_ != nullptr &&
		    (sys::infoOf(fd, info) != 0 || info.type != sys::Type::File)) {
			cache_ = nullptr;
		}
		key_ = keyOf(info);
	}
	void keep()
	{
		if (cache_ == nullptr || !worthKeeping(task_, key_)) {
			return;
		}
		Judged now;
		now.key = key_;
		now.context = std::move(context_);
		now.archive = task_.kind == Kind::Archive;
		now.outcome = task_.outcome;
		now.reason = task_.reason;
		now.sums = task_.sums;
		now.members = task_.members;
		cache_->keep(std::move(now));
	}

private:
	bool found(const FileKey &key)
	{
		Judged was;
		if (!cache_->find(key, context_, was)) {
			return false;
		}
		task_.outcome = was.outcome;
		task_.reason = std::move(was.reason);
		task_.sums = std::move(was.sums);
		task_.members = std::move(was.members);
		return true;
	}

	Task &task_;
	const Options &options_;
	Cache *cache_;
	FileKey key_;
	std::string context_;
};

} // namespace

void judge(Task &task, const Options &options)
{
	if (task.kind == Kind::Failure || task.kind == Kind::Folder) {
		return;
	}
	Remembered remembered(task, options);
	if (remembered.foundByName()) {
		return;
	}
	sys::Fd fd;
	if (const int error = openTask(task, options, fd); error != 0) {
		if (task.kind == Kind::Archive) {
			// The archive's own failure: what it holds is not known.
			Member member;
			member.reason = std::strerror(error);
			task.members.push_back(member);
		} else {
			task.outcome = Outcome::Failed;
			task.reason = std::strerror(error);
		}
		return;
	}
	remembered.opened(fd.get());
	if (task.kind == Kind::Archive) {
		judgeArchiveFile(task, options, fd.get());
	} else {
		judgeLoose(task, options, fd.get());
	}
	remembered.keep();
}

} // namespace scan
