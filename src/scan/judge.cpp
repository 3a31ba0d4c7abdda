// The verdict on each image: romtell's test, on a loose file (loose.cpp)
// or on an archive's members (archive_reading.cpp).
#include "judging.h"
#include "scan.h"
#include "system.h"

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

} // namespace

void judge(Task &task, const Options &options)
{
	if (task.kind == Kind::Failure || task.kind == Kind::Folder) {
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
	if (task.kind == Kind::Archive) {
		judgeArchiveFile(task, options, fd.get());
	} else {
		judgeLoose(task, options, fd.get());
	}
}

} // namespace scan
