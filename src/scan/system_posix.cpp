#include "scan.h"
#include "system.h"

#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scan::sys {
namespace {

Type typeOf(mode_t mode)
{
	if (S_ISDIR(mode)) {
		return Type::Folder;
	}
	if (S_ISREG(mode)) {
		return Type::File;
	}
	if (S_ISLNK(mode)) {
		return Type::Link;
	}
	return S_ISBLK(mode) ? Type::Device : Type::Other;
}

Info infoFrom(const struct stat &s)
{
	Info info;
	info.type = typeOf(s.st_mode);
	info.identity = {static_cast<std::uint64_t>(s.st_dev),
			 static_cast<std::uint64_t>(s.st_ino)};
	info.size = static_cast<std::uint64_t>(s.st_size);
	info.accessed = {static_cast<std::int64_t>(s.st_atim.tv_sec), s.st_atim.tv_nsec};
	info.modified = {static_cast<std::int64_t>(s.st_mtim.tv_sec), s.st_mtim.tv_nsec};
	info.changed = {static_cast<std::int64_t>(s.st_ctim.tv_sec), s.st_ctim.tv_nsec};
	info.owner = static_cast<std::uint32_t>(s.st_uid);
	info.group = static_cast<std::uint32_t>(s.st_gid);
	info.mode = static_cast<std::uint32_t>(s.st_mode);
	return info;
}

// For the type a folder listing gives. Some file systems give none, and DT_UNKNOWN is passed on as
// Unknown rather than taken for Other.
Type typeOf(unsigned char type)
{
	switch (type) {
	case DT_DIR:
		return Type::Folder;
	case DT_REG:
		return Type::File;
	case DT_LNK:
		return Type::Link;
	case DT_UNKNOWN:
		return Type::Unknown;
	case DT_BLK:
		return Type::Device;
	default:
		return Type::Other;
	}
}

// The call made again while a signal cuts it short, unless the run is
// stopping: then its error is EINTR, and the run goes on to its end.
template <typename Call> auto retried(Call call)
{
	for (;;) {
		const auto r = call();
		if (r >= 0 || errno != EINTR || stopping()) {
			return r;
		}
	}
}

// A descriptor, or the error that its call set.
int opened(int fd, Fd &file)
{
	const int error = fd < 0 ? errno : 0;
	file = Fd(fd);
	return error;
}

// How long a wait on a stream lasts before it looks at the stop flag.
constexpr int StopSliceMs = 100;

// A count, or the error that its call set.
int counted(ssize_t n, std::size_t &count)
{
	const int error = n < 0 ? errno : 0;
	count = n < 0 ? 0 : static_cast<std::size_t>(n);
	return error;
}

} // namespace

// Never made again: Linux has let the descriptor go whatever close says,
// and another thread may have been given its number since.
int Fd::close() noexcept
{
	if (fd_ < 0) {
		return 0;
	}
	const int error = ::close(fd_) != 0 ? errno : 0;
	fd_ = -1;
	return error;
}

int openAt(int folder, const std::string &name, unsigned how, Fd &file)
{
	int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC;
	if ((how & AsFolder) != 0) {
		flags |= O_DIRECTORY;
	}
	if ((how & Follow) == 0) {
		flags |= O_NOFOLLOW;
	}
	// Opening a FIFO would wait for a writer, and a device for its line,
	// where no signal is seen: a stream is opened at once, and its reads
	// wait instead, in readStream.
	if ((how & (NoBlock | Stream)) != 0) {
		flags |= O_NONBLOCK;
	}
	const int error =
		opened(retried([&] { return openat(folder, name.c_str(), flags); }), file);
	if (error == 0 && (how & Stream) != 0) {
		// Blocking again, so that a read that poll() let through waits
		// rather than fails, on a device whose poll() says ready always.
		const int status = fcntl(file.get(), F_GETFL);
		if (status < 0 || fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
			const int failed = errno;
			file = Fd();
			return failed;
		}
	}
	return error;
}

int openPath(const std::string &path, unsigned how, Fd &file)
{
	return openAt(AT_FDCWD, path, how, file);
}

int infoOf(int fd, Info &info)
{
	struct stat s {};
	if (fstat(fd, &s) != 0) {
		return errno;
	}
	info = infoFrom(s);
	return 0;
}

int infoAt(int folder, const std::string &name, bool follow, Info &info)
{
	struct stat s {};
	if (fstatat(folder, name.c_str(), &s, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
		return errno;
	}
	info = infoFrom(s);
	return 0;
}

int infoPath(const std::string &path, Info &info)
{
	struct stat s {};
	if (stat(path.c_str(), &s) != 0) {
		return errno;
	}
	info = infoFrom(s);
	return 0;
}

int infoPathNoFollow(const std::string &path, Info &info)
{
	struct stat s {};
	if (lstat(path.c_str(), &s) != 0) {
		return errno;
	}
	info = infoFrom(s);
	return 0;
}

int readAt(int fd, void *buffer, std::size_t size, std::uint64_t offset, std::size_t &got)
{
	return counted(retried([&] { return pread(fd, buffer, size, static_cast<off_t>(offset)); }),
		       got);
}

int readOn(int fd, void *buffer, std::size_t size, std::size_t &got)
{
	return counted(retried([&] { return read(fd, buffer, size); }), got);
}

int readStream(int fd, void *buffer, std::size_t size, std::size_t &got)
{
	got = 0;
	for (;;) {
		if (stopping()) {
			return EINTR;
		}
		pollfd wanted{fd, POLLIN, 0};
		const int ready = poll(&wanted, 1, StopSliceMs);
		if (ready < 0 && errno != EINTR) {
			return errno;
		}
		if (ready <= 0) {
			continue;
		}
		// Input, a writer gone (0) or a failure: the read says which.
		const ssize_t n = read(fd, buffer, size);
		if (n >= 0) {
			got = static_cast<std::size_t>(n);
			return 0;
		}
		if (errno != EINTR && errno != EAGAIN) {
			return errno;
		}
	}
}

int seekStart(int fd)
{
	return lseek(fd, 0, SEEK_SET) == 0 ? 0 : errno;
}

// Entries are appended, so what the vector held before stays. The duplicate descriptor shares its
// read position with fd, so the listing starts where fd stands and leaves it moved.
int listFolder(int fd, std::vector<Entry> &entries)
{
	// The listing's descriptor is closed with it; the folder's stays for
	// the tasks found in it.
	const int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	DIR *dir = listing < 0 ? nullptr : fdopendir(listing);
	if (dir == nullptr) {
		// Saved first, since close may change errno.
		const int error = errno;
		if (listing >= 0) {
			close(listing);
		}
		return error;
	}
	int error = 0;
	for (;;) {
		// readdir returns null both at the end and on an error; only an errno cleared beforehand
		// tells them apart.
		errno = 0;
		const dirent *d = readdir(dir);
		if (d == nullptr) {
			error = errno;
			break;
		}
		if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) {
			continue;
		}
		entries.push_back({d->d_name, typeOf(d->d_type)});
	}
	closedir(dir);
	return error;
}

int realPath(const std::string &path, std::string &real)
{
	char *out = realpath(path.c_str(), nullptr);
	if (out == nullptr) {
		real.clear();
		return errno;
	}
	real = out;
	std::free(out);
	return 0;
}

int makeFolder(const std::string &path)
{
	return mkdir(path.c_str(), 0777) != 0 ? errno : 0;
}

int makeOwnFolder(const std::string &path)
{
	return mkdir(path.c_str(), 0700) != 0 ? errno : 0;
}

int makeFolderAt(int folder, const std::string &name, bool own)
{
	// 0700 keeps the program's own folder from other users whatever the umask; 0777 leaves the
	// choice to the umask.
	return mkdirat(folder, name.c_str(), own ? 0700 : 0777) != 0 ? errno : 0;
}

int removeAt(int folder, const std::string &name)
{
	return retried([&] { return unlinkat(folder, name.c_str(), 0); }) != 0 ? errno : 0;
}

int removeFolderAt(int folder, const std::string &name)
{
	return retried([&] { return unlinkat(folder, name.c_str(), AT_REMOVEDIR); }) != 0 ? errno
											  : 0;
}

// The kernel checks and renames in one step, so no file can appear at the new name in between.
// Without the flag at build time, ENOSYS tells the caller that this way is not to be had.
int renameNoReplace(int fromFolder, const std::string &from, int toFolder, const std::string &to)
{
#ifdef RENAME_NOREPLACE
	return renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) != 0
		       ? errno
		       : 0;
#else
	return ENOSYS;
#endif
}

int linkAt(int fromFolder, const std::string &from, int toFolder, const std::string &to)
{
	return linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0 ? errno : 0;
}

int replaceAt(int folder, const std::string &from, const std::string &to)
{
	return renameat(folder, from.c_str(), folder, to.c_str()) != 0 ? errno : 0;
}

int createAt(int folder, const std::string &name, Fd &file)
{
	return opened(retried([&] {
			      return openat(folder, name.c_str(),
					    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC |
						    O_NOCTTY,
					    0600);
		      }),
		      file);
}

int writeOn(int fd, const void *buffer, std::size_t size, std::size_t &wrote)
{
	return counted(retried([&] { return write(fd, buffer, size); }), wrote);
}

// Belongs before keepMode: a change of owner can clear the set-ID bits.
int keepOwner(int fd, const Info &source)
{
	return fchown(fd, static_cast<uid_t>(source.owner), static_cast<gid_t>(source.group)) != 0
		       ? errno
		       : 0;
}

int keepMode(int fd, const Info &source, bool setId)
{
	// Keeps permission, sticky and set-ID bits. A source mode of 0104755 becomes 04755, and
	// without setId 0755.
	auto mode = static_cast<mode_t>(source.mode & 07777U);
	if (!setId) {
		mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
	}
	return fchmod(fd, mode) != 0 ? errno : 0;
}

// Belongs after the last write, which would set the modification time anew. futimens takes the
// access time first, then the modification time.
int keepTimes(int fd, const Info &source)
{
	std::array<timespec, 2> times{};
	times[0].tv_sec = static_cast<time_t>(source.accessed.seconds);
	times[0].tv_nsec = source.accessed.nanoseconds;
	times[1].tv_sec = static_cast<time_t>(source.modified.seconds);
	times[1].tv_nsec = source.modified.nanoseconds;
	return futimens(fd, times.data()) != 0 ? errno : 0;
}

int syncFile(int fd)
{
	return fsync(fd) != 0 ? errno : 0;
}

int syncFolder(int fd)
{
	return fsync(fd) != 0 ? errno : 0;
}

// LOCK_NB returns at once instead of waiting for the holder. The lock goes when the last
// descriptor of this opening is closed, so fd must stay open as long as the lock is needed.
int lockFolder(int fd)
{
	return flock(fd, LOCK_EX | LOCK_NB) != 0 ? errno : 0;
}

int lockFolderWaiting(int fd)
{
	return retried([&] { return flock(fd, LOCK_EX); }) != 0 ? errno : 0;
}

int unlockFolder(int fd)
{
	return flock(fd, LOCK_UN) != 0 ? errno : 0;
}

bool mayChown()
{
	return geteuid() == 0;
}

unsigned long processId()
{
	return static_cast<unsigned long>(getpid());
}

// Lifts the soft limit to the hard one, which needs no privilege. A failure is ignored, and
// openFileLimit then reports the limit still in force.
void raiseOpenFileLimit()
{
	rlimit limit{};
	if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
		limit.rlim_cur = limit.rlim_max;
		setrlimit(RLIMIT_NOFILE, &limit);
	}
}

std::size_t openFileLimit()
{
	rlimit limit{};
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
		// The largest size_t stands for no limit, and also for one that could not be read.
		return static_cast<std::size_t>(-1);
	}
	return static_cast<std::size_t>(limit.rlim_cur);
}

std::uint32_t userId()
{
	return static_cast<std::uint32_t>(geteuid());
}

unsigned processors()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	// The affinity mask counts just the processors granted to this process, which may be fewer
	// than the machine has. If it can't be read, hardware_concurrency serves, raised to 1 because
	// it may return 0.
	if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
		return static_cast<unsigned>(CPU_COUNT(&set));
	}
	return std::max(1U, std::thread::hardware_concurrency());
}

bool isTerminal(int fd)
{
	return isatty(fd) == 1;
}

std::size_t terminalColumns(int fd)
{
	winsize size{};
	return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// stop runs inside a signal handler, so it may do only what is async-signal-safe. SA_RESTART lets
// many interrupted calls resume instead of failing with EINTR.
void onStopRequest(void (*stop)(int))
{
	// SA_RESETHAND: a second signal ends the run at once. SA_RESTART:
	// a write to standard output that a signal cut short would lose what
	// the run is yet to say; the waits that a signal must end are those of
	// streams, which look at the stop flag themselves (readStream),
	// whichever thread the signal came to.
	struct sigaction action {};
	action.sa_handler = stop;
	action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
	sigemptyset(&action.sa_mask);
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
}

void prepareOutput()
{
	// A reader that has gone, or a size limit on the file that standard
	// output goes to, fails the write (EPIPE, EFBIG), and the status says
	// that the listing is not whole.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
}

// libarchive hands a member's name over in the locale's encoding and
// drops one that does not convert: in the C locale, every name outside
// ASCII that an archive keeps as UTF-8 (zip's flag) or UTF-16 (7z). In a
// UTF-8 locale those come as UTF-8, and the rest as their own bytes. The
// locale is loaded at the first archive, so a scan of loose images does
// not pay for it, and taken by each thread that reads an archive.
void readNamesInUtf8()
{
	// Static, so one locale is made however many threads come here, and it is never freed because
	// threads go on using it. If C.UTF-8 is missing, the thread keeps the locale it had.
	static const locale_t utf8 =
		newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
	if (utf8 != static_cast<locale_t>(nullptr)) {
		uselocale(utf8);
	}
}

const char *memberName(archive_entry *entry)
{
	// Converted by the calling thread's locale, so readNamesInUtf8 has to run in that thread
	// first.
	return archive_entry_pathname(entry);
}

const char *linkTarget(archive_entry *entry)
{
	return archive_entry_hardlink(entry);
}

} // namespace scan::sys
