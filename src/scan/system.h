// What romtell-scan asks of the system it runs on, the same on a POSIX
// system (system_posix.cpp) and on Windows (system_windows.cpp). Files are
// C runtime descriptors on both, so that libarchive reads them as it is;
// on Windows each wraps a handle opened relative to its folder's handle.
// Calls that fail return -1, or a nonzero error, with errno set.
#pragma once

#include "scan.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct archive_entry;

namespace scan::sys {

// Where a path that the user gave parts: at a slash, and on Windows at a
// backslash too.
#ifdef _WIN32
constexpr const char *Separators = "/\\";
#else
constexpr const char *Separators = "/";
#endif

enum class Type {
	Unknown, // the listing did not say: ask infoAt
	Folder,
	File,
	Link,   // a symbolic link; on Windows any reparse point that names another
	Device, // a block device, read at offsets as a file is
	Other,  // a FIFO, a socket, a character device
};

// A time as the system keeps it, for a copy to take: seconds and
// nanoseconds on POSIX systems, a FILETIME in seconds on Windows.
struct Time {
	std::int64_t seconds = 0;
	long nanoseconds = 0;
};

struct Info {
	Type type = Type::Unknown;
	Identity identity;
	std::uint64_t size = 0;
	Time accessed;
	Time modified;
	// The inode's last change (POSIX alone): no call sets it back, so a
	// file rewritten and its modification time restored still shows it.
	Time changed;
	// POSIX alone: the owner, group and mode bits.
	std::uint32_t owner = 0;
	std::uint32_t group = 0;
	std::uint32_t mode = 0;
};

// How a file is opened, read-only always.
enum How : unsigned {
	AsFile = 0,
	AsFolder = 1U << 0U, // a folder, or a failure
	Follow = 1U << 1U,   // a link at the name is followed
	NoBlock = 1U << 2U,  // opening a FIFO does not wait for a writer
};

// name in the folder open on folder; a path that the user gave.
int openAt(int folder, const std::string &name, unsigned how);
int openPath(const std::string &path, unsigned how);

// 0, or the error.
int infoOf(int fd, Info &info);
int infoAt(int folder, const std::string &name, bool follow, Info &info);
int infoPath(const std::string &path, Info &info);

// pread: the file's own position is left where it was.
long long readAt(int fd, void *buffer, std::size_t size, std::uint64_t offset);
// From the file's position.
long long readOn(int fd, void *buffer, std::size_t size);
int seekStart(int fd);

struct Entry {
	std::string name;
	Type type = Type::Unknown;
};
// The names in the folder open on fd but . and .., in the order the system
// gives them, as UTF-8 on Windows. Returns 0, or the error that stopped the
// listing, with the entries read until then.
int listFolder(int fd, std::vector<Entry> &entries);

// A regular file's bytes in memory, read-only, while it lasts.
class Mapped {
public:
	Mapped(int fd, std::size_t size);
	~Mapped();
	Mapped(const Mapped &) = delete;
	Mapped &operator=(const Mapped &) = delete;
	[[nodiscard]] const void *bytes() const
	{
		return bytes_;
	}
	// 0, or why it could not be mapped.
	[[nodiscard]] int error() const
	{
		return error_;
	}

private:
	const void *bytes_ = nullptr;
	std::size_t size_ = 0;
	int error_ = 0;
};

// Sorting. Each returns 0 or the error.

// The path with every link and dot resolved, or empty with errno set.
std::string realPath(const std::string &path);
// A folder made at a path that the user named, with the user's umask.
int makeFolder(const std::string &path);
// A folder made in folder; one of the program's own is its user's alone.
int makeFolderAt(int folder, const std::string &name, bool own);
int removeAt(int folder, const std::string &name);
int removeFolderAt(int folder, const std::string &name);
// A new name that never replaces a file there: EINVAL, ENOSYS or ENOTSUP
// where the system or the file system cannot give one so, EEXIST where
// the name is taken.
int renameNoReplace(int fromFolder, const std::string &from, int toFolder, const std::string &to);
// A second name for the file (a hard link), never over another.
int linkAt(int fromFolder, const std::string &from, int toFolder, const std::string &to);
// A new file for writing, only its maker's until it is whole; -1 with
// errno where the name is taken or it cannot be made.
int createAt(int folder, const std::string &name);
long long writeOn(int fd, const void *buffer, std::size_t size);
// The copy takes the source's owner (where keepOwner, as root), its mode
// bits (without set-ID ones where it has not its owner) and its times.
int keepOwner(int fd, const Info &source);
int keepMode(int fd, const Info &source, bool setId);
int keepTimes(int fd, const Info &source);
int syncFile(int fd);
// That a folder's new entry is on the disk: Windows has no call for it,
// and says 0.
int syncFolder(int fd);
// The lock that keeps a second run out of DIR, held while the process
// runs: EWOULDBLOCK where another holds it.
int lockFolder(int fd);
// Whether the process may give a file to another user (root).
bool mayChown();
unsigned long processId();

// How many files the process may hold open; raised first as far as the
// system lets it.
void raiseOpenFileLimit();
std::size_t openFileLimit();

// The processors this process may run on.
unsigned processors();

// Whether standard output (1) or standard error (2) is a terminal; a
// Windows console is then set to take the escapes of the progress line.
bool isTerminal(int fd);

// The first request to stop (SIGINT, SIGTERM; Ctrl-C, Ctrl-Break, the
// console closed) calls stop; a second one ends the process.
void onStopRequest(void (*stop)(int));
// Before any output: writes to a reader that has gone, or past a size
// limit, fail as writes and end nothing; a Windows console shows UTF-8.
void prepareOutput();

// Member names in UTF-8, for the calling thread.
void readNamesInUtf8();
// An archive member's name, and a hard link's target, in UTF-8; nullptr
// where the archive gave none that could be read. Valid until the next call
// in the same thread.
const char *memberName(archive_entry *entry);
const char *linkTarget(archive_entry *entry);

} // namespace scan::sys
