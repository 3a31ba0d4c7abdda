#include "sort.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scan {
namespace {

constexpr const char *TemporaryPrefix = ".romtell-scan-";
constexpr const char *TemporarySuffix = ".part";

std::string parentOf(const std::string &path)
{
	const std::size_t slash = path.rfind('/');
	if (slash == std::string::npos) {
		return ".";
	}
	return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
	const std::size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutTrailingSlashes(std::string path)
{
	while (path.size() > 1 && path.back() == '/') {
		path.pop_back();
	}
	return path;
}

// mkdir -p: every folder of path that is missing, with the user's umask.
int makeFolders(const std::string &path)
{
	struct stat info {};
	if (stat(path.c_str(), &info) == 0) {
		return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
	}
	if (errno != ENOENT) {
		return errno;
	}
	const std::string parent = parentOf(path);
	if (parent != path) {
		const int error = makeFolders(parent);
		if (error != 0) {
			return error;
		}
	}
	if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
		return errno;
	}
	return 0;
}

// The path with every link and dot resolved, for a path that may not exist
// yet: its longest existing part resolved, the rest appended. Empty where
// that cannot be known.
std::string resolved(const std::string &path)
{
	std::string head = path;
	std::vector<std::string> rest;
	for (;;) {
		char *real = realpath(head.c_str(), nullptr);
		if (real != nullptr) {
			std::string out = real;
			std::free(real);
			for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
				out += (out == "/" ? "" : "/") + *it;
			}
			return out;
		}
		if (errno != ENOENT) {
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

struct Fd {
	int fd = -1;
	explicit Fd(int f) : fd(f)
	{
	}
	~Fd()
	{
		if (fd >= 0) {
			close(fd);
		}
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
};

// Whether the two files hold the same bytes.
bool sameBytes(const std::string &a, const std::string &b)
{
	const Fd fa(open(a.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
	const Fd fb(open(b.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
	struct stat sa {};
	struct stat sb {};
	if (fa.fd < 0 || fb.fd < 0 || fstat(fa.fd, &sa) != 0 || fstat(fb.fd, &sb) != 0 ||
	    !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) {
		return false;
	}
	std::vector<char> ba(1 << 16);
	std::vector<char> bb(1 << 16);
	for (;;) {
		const ssize_t na = read(fa.fd, ba.data(), ba.size());
		if (na < 0 && errno == EINTR) {
			continue;
		}
		if (na <= 0) {
			return na == 0 && read(fb.fd, bb.data(), 1) == 0;
		}
		std::size_t got = 0;
		while (got < static_cast<std::size_t>(na)) {
			const ssize_t nb =
				read(fb.fd, bb.data() + got, static_cast<std::size_t>(na) - got);
			if (nb < 0 && errno == EINTR) {
				continue;
			}
			if (nb <= 0) {
				return false;
			}
			got += static_cast<std::size_t>(nb);
		}
		if (std::memcmp(ba.data(), bb.data(), got) != 0) {
			return false;
		}
	}
}

bool sameFile(const std::string &a, const std::string &b)
{
	struct stat sa {};
	struct stat sb {};
	return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
	       sa.st_ino == sb.st_ino;
}

// A name that is given to the file only if nothing has it: renameat2's
// RENAME_NOREPLACE where the system and file system have it, else a link
// (which never replaces) and the old name's removal.
int renameNoReplace(int fromDir, const char *from, int toDir, const char *to)
{
#ifdef RENAME_NOREPLACE
	if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) {
		return 0;
	}
	if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
		return errno;
	}
#endif
	if (linkat(fromDir, from, toDir, to, 0) != 0) {
		return errno;
	}
	unlinkat(fromDir, from, 0);
	return 0;
}

int writeAll(int fd, const char *data, std::size_t size)
{
	while (size > 0) {
		const ssize_t n = write(fd, data, size);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			return errno;
		}
		data += n;
		size -= static_cast<std::size_t>(n);
	}
	return 0;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from, then to, as cp has them
int copyBytes(int in, int out)
{
	std::vector<char> buffer(1 << 17);
	for (;;) {
		const ssize_t n = read(in, buffer.data(), buffer.size());
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			return errno;
		}
		if (n == 0) {
			return 0;
		}
		const int error = writeAll(out, buffer.data(), static_cast<std::size_t>(n));
		if (error != 0) {
			return error;
		}
	}
}

// Leftovers of a run that was stopped while it copied, in DIR's folders.
void removeTemporaries(const std::string &folder)
{
	DIR *dir = opendir(folder.c_str());
	if (dir == nullptr) {
		return;
	}
	std::vector<std::string> folders;
	while (const dirent *d = readdir(dir)) {
		const std::string name = d->d_name;
		if (name == "." || name == "..") {
			continue;
		}
		std::string path = folder;
		path += '/';
		path += name;
		struct stat info {};
		if (lstat(path.c_str(), &info) != 0) {
			continue;
		}
		if (S_ISDIR(info.st_mode)) {
			folders.push_back(path);
		} else if (S_ISREG(info.st_mode) && isTemporaryName(name)) {
			unlink(path.c_str());
		}
	}
	closedir(dir);
	for (const std::string &f : folders) {
		removeTemporaries(f);
	}
}

} // namespace

bool isTemporaryName(const std::string &name)
{
	const std::string prefix = TemporaryPrefix;
	const std::string suffix = TemporarySuffix;
	return name.size() > prefix.size() + suffix.size() &&
	       name.compare(0, prefix.size(), prefix) == 0 &&
	       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string Sorter::prepare()
{
	const std::string dir = resolved(options_.sortTo);
	if (dir.empty()) {
		return options_.sortTo + ": cannot tell where it is";
	}
	for (const std::string &path : options_.paths) {
		struct stat info {};
		if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
			continue;
		}
		const std::string walked = resolved(path);
		if (walked.empty() || within(dir, walked)) {
			return options_.sortTo + ": inside " + path + ", which is walked";
		}
	}
	if (options_.dryRun) {
		return "";
	}
	const int error = makeFolders(withoutTrailingSlashes(options_.sortTo));
	if (error != 0) {
		return options_.sortTo + ": " + std::strerror(error);
	}
	for (const char *verdict : {"/GBDK", "/ASM"}) {
		removeTemporaries(withoutTrailingSlashes(options_.sortTo) + verdict);
	}
	return "";
}

std::string Sorter::destination(const std::string &path, std::size_t root, Outcome outcome) const
{
	const std::string &top = options_.paths[root];
	std::string relative;
	if (path == top) {
		relative = baseOf(withoutTrailingSlashes(path));
	} else {
		relative = path.substr(top.size());
		while (!relative.empty() && relative.front() == '/') {
			relative.erase(0, 1);
		}
	}
	return withoutTrailingSlashes(options_.sortTo) +
	       (outcome == Outcome::Gbdk ? "/GBDK/" : "/ASM/") + relative;
}

Placement Sorter::place(const std::string &path, std::size_t root, Outcome outcome)
{
	Placement to;
	to.destination = destination(path, root, outcome);
	const bool moving = options_.sort == Sort::Move;
	// A link moved would leave its target behind, and a relative one
	// would lead nowhere from its new place: only its copy goes. A walk
	// that does not follow links hands on none but a PATH.
	struct stat self {};
	if (moving && (options_.follow || path == options_.paths[root]) &&
	    lstat(path.c_str(), &self) == 0 && S_ISLNK(self.st_mode)) {
		to.result = Placement::Result::Left;
		to.reason = "a symbolic link, which is not moved";
		return to;
	}
	if (options_.dryRun) {
		struct stat info {};
		if (lstat(to.destination.c_str(), &info) == 0) {
			return taken(path, to, false);
		}
		to.result = Placement::Result::Placed;
		return to;
	}
	// Images come folder by folder: the one made last is asked for again.
	const std::string folder = parentOf(to.destination);
	if (folder != made_) {
		const int error = makeFolders(folder);
		if (error != 0) {
			to.reason = folder + ": " + std::strerror(error);
			return to;
		}
		made_ = folder;
	}
	return moving ? move(path, to) : copy(path, to, false, true);
}

Placement Sorter::move(const std::string &from, Placement to)
{
	const int error = renameNoReplace(AT_FDCWD, from.c_str(), AT_FDCWD, to.destination.c_str());
	if (error == 0) {
		to.result = Placement::Result::Placed;
		return to;
	}
	if (error == EEXIST) {
		return taken(from, to, true);
	}
	// Another file system, or one without links: a copy that is whole
	// before the image goes.
	if (error == EXDEV || error == EPERM || error == ENOTSUP || error == EMLINK) {
		return copy(from, to, true, false);
	}
	to.reason = std::strerror(error);
	return to;
}

// A destination that holds the same bytes is the image put there by an
// earlier run, stopped before it removed the source: the move is finished.
// The same file under both names (a walk of DIR itself) stays as it is.
Placement Sorter::taken(const std::string &from, Placement to, bool thenRemove) const
{
	if (sameFile(from, to.destination)) {
		to.result = Placement::Result::Placed;
		return to;
	}
	if (sameBytes(from, to.destination)) {
		to.result = Placement::Result::Placed;
		if (thenRemove && !options_.dryRun && unlink(from.c_str()) != 0) {
			to.result = Placement::Result::Failed;
			to.reason =
				std::string("in place, but not removed: ") + std::strerror(errno);
		}
		return to;
	}
	to.result = Placement::Result::Left;
	to.reason = to.destination + " is taken";
	return to;
}

// Written under a temporary name in the destination's folder, flushed to
// disk, given its name only where no file has it, the folder flushed; only
// then is the source removed. Stopped at any point, the image is whole in
// its old place, and the new name is either missing or whole.
Placement Sorter::copy(const std::string &from, Placement to, bool thenRemove, bool follow)
{
	const Fd in(open(from.c_str(),
			 O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
	struct stat info {};
	if (in.fd < 0 || fstat(in.fd, &info) != 0) {
		to.reason = std::strerror(errno);
		return to;
	}
	if (!S_ISREG(info.st_mode)) {
		to.reason = "not a regular file";
		return to;
	}
	const std::string folder = parentOf(to.destination);
	const Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (dir.fd < 0) {
		to.reason = folder + ": " + std::strerror(errno);
		return to;
	}
	const std::string temporary = TemporaryPrefix + std::to_string(getpid()) + "-" +
				      std::to_string(++temporaries_) + TemporarySuffix;
	const int out = openat(dir.fd, temporary.c_str(),
			       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (out < 0) {
		to.reason = folder + ": " + std::strerror(errno);
		return to;
	}
	const std::array<timespec, 2> times = {info.st_atim, info.st_mtim};
	int error = copyBytes(in.fd, out);
	if (error == 0 && fchmod(out, info.st_mode & 07777) != 0) {
		error = errno;
	}
	if (error == 0 && futimens(out, times.data()) != 0) {
		error = errno;
	}
	if (error == 0 && fsync(out) != 0) {
		error = errno;
	}
	if (close(out) != 0 && error == 0) {
		error = errno;
	}
	if (error == 0) {
		error = renameNoReplace(dir.fd, temporary.c_str(), dir.fd,
					baseOf(to.destination).c_str());
	}
	if (error != 0) {
		unlinkat(dir.fd, temporary.c_str(), 0);
		if (error == EEXIST) {
			return taken(from, to, thenRemove);
		}
		to.reason = std::strerror(error);
		return to;
	}
	if (fsync(dir.fd) != 0) {
		to.reason = folder + ": " + std::strerror(errno);
		return to;
	}
	to.result = Placement::Result::Placed;
	if (thenRemove && unlink(from.c_str()) != 0) {
		to.result = Placement::Result::Failed;
		to.reason = std::string("copied, but not removed: ") + std::strerror(errno);
	}
	return to;
}

} // namespace scan
