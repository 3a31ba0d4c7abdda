// What romtell-scan asks of the system it runs on, the same on a POSIX
// system (system_posix.cpp) and on Windows (system_windows.cpp). Files are
// C runtime descriptors on both, so that libarchive reads them as it is;
// on Windows each wraps a handle opened relative to its folder's handle.
//
// Every call that can fail returns 0 or the error, as an errno value
// (Windows' own errors put in those terms), and gives what it got through
// its last arguments: a descriptor, a count, a listing. errno is not how
// an error is said, and is not to be read after a call. A read, a write,
// an open or a removal that a signal cut short is made again, here and
// nowhere else, unless the run is stopping: then EINTR is the call's
// error, so that a run asked to stop does not wait on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct archive_entry;

namespace scan::sys {

// Where a file was, or a copy went, for certain: its file system and
// inode (on Windows, its volume and file index), as the descriptor that
// read it said.
struct Identity {
	std::uint64_t dev = 0;
	std::uint64_t ino = 0;
	[[nodiscard]] bool known() const
	{
		return dev != 0 || ino != 0;
	}
	bool operator==(const Identity &other) const
	{
		return dev == other.dev && ino == other.ino;
	}
	bool operator!=(const Identity &other) const
	{
		return !(*this == other);
	}
};

// A descriptor that the program owns, closed once, by the layer: on Windows
// its handle goes with it.
class Fd {
public:
	Fd() = default;
	explicit Fd(int fd) : fd_(fd)
	{
	}
	~Fd()
	{
		static_cast<void>(close());
	}
	Fd(Fd &&other) noexcept : fd_(other.release())
	{
	}
	Fd &operator=(Fd &&other) noexcept
	{
		if (this != &other) {
			static_cast<void>(close());
			fd_ = other.release();
		}
		return *this;
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;

	[[nodiscard]] int get() const
	{
		return fd_;
	}
	[[nodiscard]] bool valid() const
	{
		return fd_ >= 0;
	}
	// The descriptor, which the caller closes from now on.
	[[nodiscard]] int release() noexcept
	{
		const int fd = fd_;
		fd_ = -1;
		return fd;
	}
	// Closed now, and never again whatever it says: 0, or the error, which
	// for a file written may be its write's, told only now.
	int close() noexcept;

private:
	int fd_ = -1;
};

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
	// A FIFO or a device read as it comes (Kind::Stream): opening it
	// waits for nothing, and its reads wait in readStream.
	Stream = 1U << 3U,
};

// name in the folder open on folder; a path that the user gave. file holds
// the descriptor, or none where the open failed.
int openAt(int folder, const std::string &name, unsigned how, Fd &file);
int openPath(const std::string &path, unsigned how, Fd &file);

int infoOf(int fd, Info &info);
int infoAt(int folder, const std::string &name, bool follow, Info &info);
int infoPath(const std::string &path, Info &info);
// The path's last name as it is: a link there is told as one.
int infoPathNoFollow(const std::string &path, Info &info);

// got: how many bytes came, 0 at the end; fewer than asked is no end.
// pread: the file's own position is left where it was.
int readAt(int fd, void *buffer, std::size_t size, std::uint64_t offset, std::size_t &got);
// From the file's position.
int readOn(int fd, void *buffer, std::size_t size, std::size_t &got);
// From a stream opened with Stream, once it has input, its writer has
// gone or it has failed: the wait looks at scan::stopping() every 100 ms,
// whichever thread the signal came to, and fails with EINTR once the run
// is stopping.
int readStream(int fd, void *buffer, std::size_t size, std::size_t &got);
int seekStart(int fd);

struct Entry {
	std::string name;
	Type type = Type::Unknown;
};
// The names in the folder open on fd but . and .., in the order the system
// gives them, as UTF-8 on Windows. The error is the one that stopped the
// listing, with the entries read until then.
int listFolder(int fd, std::vector<Entry> &entries);

// Sorting.

// The path with every link and dot resolved.
int realPath(const std::string &path, std::string &real);
// A folder made at a path that the user named, with the user's umask.
int makeFolder(const std::string &path);
// A folder of the program's own made at a path, its user's alone.
int makeOwnFolder(const std::string &path);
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
// from renamed to to in the same folder, over whatever to was: only for
// the program's own files (the cache's), never for the user's.
int replaceAt(int folder, const std::string &from, const std::string &to);
// A new file for writing, only its maker's until it is whole: EEXIST where
// the name is taken.
int createAt(int folder, const std::string &name, Fd &file);
// wrote: how many bytes went, which may be fewer than size.
int writeOn(int fd, const void *buffer, std::size_t size, std::size_t &wrote);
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
// The same lock, waited for while another holds it, then given back by
// unlockFolder: for what runs take in turn (the cache's writing). Not on
// Windows, where the cache is not kept: ENOSYS.
int lockFolderWaiting(int fd);
int unlockFolder(int fd);
// What follows cannot fail.

// Whether the process may give a file to another user (root).
bool mayChown();
unsigned long processId();
// The effective user's ID; Windows has none such, and says 0.
std::uint32_t userId();

// How many files the process may hold open; raised first as far as the
// system lets it.
void raiseOpenFileLimit();
std::size_t openFileLimit();

// The processors this process may run on.
unsigned processors();

// Whether standard output (1) or standard error (2) is a terminal; a
// Windows console is then set to take the escapes of the progress line.
bool isTerminal(int fd);
// The columns of the terminal at standard output (1) or standard error
// (2) as it is now, a resize included; 0 where that cannot be told.
std::size_t terminalColumns(int fd);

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
