#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scan {
namespace {

struct Entry {
	std::string name;
	unsigned char type;
};

struct Identity {
	dev_t dev;
	ino_t ino;
	bool operator==(const Identity &other) const
	{
		return dev == other.dev && ino == other.ino;
	}
};

class Walker {
public:
	Walker(const Options &options, const Sink &sink) : options_(options), sink_(sink)
	{
	}

	bool root(std::size_t index);

private:
	bool folder(const std::string &path, const struct stat &info);
	bool entry(const std::string &path, const Entry &entry);
	bool file(std::string path, Kind kind);
	bool failure(std::string path, std::string reason)
	{
		Task task;
		task.kind = Kind::Failure;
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

// A PATH is taken for what it names: a link given on the command line is
// followed, as ls and du follow it.
bool Walker::root(std::size_t index)
{
	root_ = index;
	const std::string &path = options_.paths[index];
	struct stat info {};
	if (stat(path.c_str(), &info) != 0) {
		return failure(path, std::strerror(errno));
	}
	if (S_ISDIR(info.st_mode)) {
		return folder(path, info);
	}
	if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
		Task task;
		task.kind = options_.archives && S_ISREG(info.st_mode) && isArchiveName(path)
				    ? Kind::Archive
				    : Kind::Image;
		task.path = path;
		return give(std::move(task));
	}
	Task task;
	task.kind = Kind::Stream;
	task.path = path;
	return give(std::move(task));
}

bool Walker::folder(const std::string &path, const struct stat &info)
{
	const Identity self{info.st_dev, info.st_ino};
	if (options_.follow &&
	    std::find(ancestors_.begin(), ancestors_.end(), self) != ancestors_.end()) {
		return failure(path, "link loop");
	}

	int flags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
	if (!options_.follow && !ancestors_.empty()) {
		flags |= O_NOFOLLOW;
	}
	const int fd = open(path.c_str(), flags);
	if (fd < 0) {
		return failure(path, std::strerror(errno));
	}
	DIR *dir = fdopendir(fd);
	if (dir == nullptr) {
		const int error = errno;
		close(fd);
		return failure(path, std::strerror(error));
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

	ancestors_.push_back(self);
	bool going = true;
	for (const Entry &e : entries) {
		going = entry(join(path, e.name), e);
		if (!going) {
			break;
		}
	}
	ancestors_.pop_back();
	// What could be read is judged; the folder's failure comes after it.
	if (going && error != 0) {
		going = failure(path, std::strerror(error));
	}
	return going;
}

bool Walker::entry(const std::string &path, const Entry &e)
{
	if (isAppleMetadata(e.name) || e.name == "__MACOSX") {
		return true;
	}
	const bool image = isImageName(e.name, options_);
	const bool named = image || (options_.archives && isArchiveName(e.name));
	unsigned char type = e.type;
	struct stat info {};
	// With -L a link is what it leads to, and a folder's identity tells a
	// loop; a file system that gives no type is asked.
	if (type == DT_UNKNOWN || (options_.follow && (type == DT_LNK || type == DT_DIR))) {
		const int r =
			options_.follow ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
		if (r != 0) {
			// A link that leads nowhere, or to itself, where an image
			// or a folder was to be.
			if (named || type == DT_DIR) {
				return failure(path, std::strerror(errno));
			}
			return true;
		}
		type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
	}
	if (type == DT_DIR) {
		return folder(path, info);
	}
	if (type == DT_REG && named) {
		return file(path, image ? Kind::Image : Kind::Archive);
	}
	// Links not followed, FIFOs, sockets, devices: never opened.
	return true;
}

bool Walker::file(std::string path, Kind kind)
{
	Task task;
	task.kind = kind;
	task.walked = true;
	task.path = std::move(path);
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
