#include "walk.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

struct Entry {
	std::string name;
	unsigned char type;
};

using FolderRef = std::shared_ptr<const Folder>;

class Walker {
public:
	Walker(const Options &options, const Sink &sink) : options_(options), sink_(sink)
	{
	}

	bool root(std::size_t index);

private:
	bool folder(const std::string &path, int fd);
	bool entry(const FolderRef &parent, const std::string &path, const Entry &entry);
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
};

std::string join(const std::string &folder, const std::string &name)
{
	if (!folder.empty() && folder.back() == '/') {
		return folder + name;
	}
	return folder + '/' + name;
}

int openFolder(int at, const char *name, bool follow)
{
	int fd = -1;
	do {
		fd = openat(at, name,
			    O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC |
				    (follow ? 0 : O_NOFOLLOW));
	} while (fd < 0 && errno == EINTR);
	return fd;
}

// A PATH is taken for what it names: a link given on the command line is
// followed, as ls and du follow it. A file is reached through its folder,
// like any file that a walk finds.
bool Walker::root(std::size_t index)
{
	root_ = index;
	const std::string &path = options_.paths[index];
	struct stat info {};
	const Task::Unit unit =
		options_.archives && isArchiveName(path) ? Task::Unit::Archive : Task::Unit::Image;
	if (stat(path.c_str(), &info) != 0) {
		return failure(path, std::strerror(errno), unit);
	}
	if (S_ISDIR(info.st_mode)) {
		const int fd = openFolder(AT_FDCWD, path.c_str(), true);
		if (fd < 0) {
			return failure(path, std::strerror(errno), Task::Unit::Folder);
		}
		return folder(path, fd);
	}
	Task task;
	task.path = path;
	task.follow = true;
	if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
		task.kind = Kind::Stream;
		return give(std::move(task));
	}
	const std::size_t slash = path.rfind('/');
	const std::string parent = slash == std::string::npos ? "."
				   : slash == 0               ? "/"
							      : path.substr(0, slash);
	const int fd = openFolder(AT_FDCWD, parent.c_str(), true);
	if (fd < 0) {
		return failure(path, std::strerror(errno), unit);
	}
	task.folder = std::make_shared<const Folder>(fd);
	task.name = slash == std::string::npos ? path : path.substr(slash + 1);
	task.kind = options_.archives && S_ISREG(info.st_mode) && isArchiveName(path)
			    ? Kind::Archive
			    : Kind::Image;
	return give(std::move(task));
}

// Reads the folder open on fd, which it takes, and walks what it holds.
bool Walker::folder(const std::string &path, int fd)
{
	const FolderRef self = std::make_shared<const Folder>(fd);
	struct stat info {};
	if (fstat(fd, &info) != 0) {
		return failure(path, std::strerror(errno), Task::Unit::Folder);
	}
	const Identity identity{info.st_dev, info.st_ino};
	if (options_.follow &&
	    std::find(ancestors_.begin(), ancestors_.end(), identity) != ancestors_.end()) {
		return failure(path, "link loop", Task::Unit::Folder);
	}
	// The listing's descriptor is closed with it; the folder's stays for
	// the tasks found in it.
	const int listing = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	DIR *dir = listing < 0 ? nullptr : fdopendir(listing);
	if (dir == nullptr) {
		const int error = errno;
		if (listing >= 0) {
			close(listing);
		}
		return failure(path, std::strerror(error), Task::Unit::Folder);
	}
	std::vector<Entry> entries;
	int error = 0;
	for (;;) {
		errno = 0;
		const dirent *d = readdir(dir);
		if (d == nullptr) {
			error = errno;
			break;
		}
		if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) {
			continue;
		}
		entries.push_back({d->d_name, d->d_type});
	}
	closedir(dir);
	// Byte order, whatever the locale.
	std::sort(entries.begin(), entries.end(),
		  [](const Entry &a, const Entry &b) { return a.name < b.name; });

	ancestors_.push_back(identity);
	bool going = true;
	for (const Entry &e : entries) {
		going = entry(self, join(path, e.name), e);
		if (!going) {
			break;
		}
	}
	ancestors_.pop_back();
	// What could be read is judged; the folder's failure comes after it.
	if (going && error != 0) {
		going = failure(path, std::strerror(error), Task::Unit::Folder);
	}
	return going;
}

bool Walker::entry(const FolderRef &parent, const std::string &path, const Entry &e)
{
	if (isAppleMetadata(e.name) || e.name == "__MACOSX") {
		return true;
	}
	const bool image = isImageName(e.name, options_);
	const bool named = image || (options_.archives && isArchiveName(e.name));
	unsigned char type = e.type;
	// With -L a link is what it leads to; a file system that gives no type
	// is asked.
	if (type == DT_UNKNOWN || (options_.follow && type == DT_LNK)) {
		struct stat info {};
		if (fstatat(parent->fd(), e.name.c_str(), &info,
			    options_.follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
			// A link that leads nowhere, or to itself, where an image
			// or a folder was to be.
			if (named) {
				return failure(path, std::strerror(errno),
					       image ? Task::Unit::Image : Task::Unit::Archive);
			}
			return true;
		}
		type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
	}
	if (type == DT_DIR) {
		// Without -L, a folder that has become a link since it was
		// listed is not entered.
		const int fd = openFolder(parent->fd(), e.name.c_str(), options_.follow);
		if (fd < 0) {
			return failure(path, std::strerror(errno), Task::Unit::Folder);
		}
		return folder(path, fd);
	}
	if (type != DT_REG || !named) {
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
