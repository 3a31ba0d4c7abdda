// The verdict on each image: romtell's test, on a loose file (loose.cpp)
// or on an archive's members (archive_reading.cpp).
#include "judging.h"
#include "scan.h"
#include "system.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace scan {
namespace {

// Opens the task's file through the folder it was found in; only a stream
// is opened by its path. When sorting, what was opened is remembered, so
// that only the file judged is ever moved or copied.
int openTask(Task &task, const Options &options)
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
	const int fd = task.folder ? sys::openAt(task.folder->fd(), task.name, how)
				   : sys::openPath(task.path, how);
	sys::Info info;
	if (fd >= 0 && options.sort != Sort::None && sys::infoOf(fd, info) == 0) {
		task.identity = info.identity;
	}
	return fd;
}

} // namespace

void judge(Task &task, const Options &options)
{
	if (task.kind == Kind::Failure || task.kind == Kind::Folder) {
		return;
	}
	const int fd = openTask(task, options);
	if (fd < 0) {
		const int error = errno;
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
		judgeArchiveFile(task, options, fd);
	} else {
		judgeLoose(task, options, fd);
	}
	close(fd);
}

} // namespace scan
