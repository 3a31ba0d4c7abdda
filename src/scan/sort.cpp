#include "sort.h"
#include "system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace scan {
namespace {

// Copies are written here, in DIR, until they are whole: no image is ever
// placed outside DIR/GBDK and DIR/ASM, so nothing here is anyone's image,
// and a run that holds DIR's lock may clear it.
constexpr const char *Temporaries = ".romtell-scan";

std::string withoutTrailingSlashes(std::string path)
{
	while (path.size() > 1 && std::strchr(sys::Separators, path.back()) != nullptr) {
		path.pop_back();
	}
	return path;
}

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
		std::string out = sys::realPath(head);
		if (!out.empty()) {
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

// 0, or -1 with errno set.
int removeName(int at, const std::string &name)
{
	const int error = sys::removeAt(at, name);
	errno = error;
	return error != 0 ? -1 : 0;
}

bool within(const std::string &inner, const std::string &outer)
{
	return inner == outer || outer == "/" ||
	       (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
		inner[outer.size()] == '/');
}

class Fd {
public:
	explicit Fd(int fd) : fd_(fd)
	{
	}
	~Fd()
	{
		if (fd_ >= 0) {
			close(fd_);
		}
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	[[nodiscard]] int get() const
	{
		return fd_;
	}
	int release()
	{
		const int fd = fd_;
		fd_ = -1;
		return fd;
	}

private:
	int fd_;
};

// Over the user's quota, where the system has quotas.
bool isQuota(int error)
{
#ifdef EDQUOT
	return error == EDQUOT;
#else
	(void)error;
	return false;
#endif
}

// A folder under DIR, never a link: one put there by anyone else does not
// take a copy elsewhere.
int openFolder(int at, const std::string &name)
{
	const int fd = sys::openAt(at, name, sys::AsFolder);
	if (fd < 0 && errno == ELOOP) {
		errno = ENOTDIR;
	}
	return fd;
}

Identity identityOf(const sys::Info &info)
{
	return info.identity;
}

// What is at name in the folder at, the name itself, not where a link
// leads; false with errno set where nothing can be seen there.
bool lookAt(int at, const std::string &name, sys::Info &info)
{
	const int error = sys::infoAt(at, name, false, info);
	errno = error;
	return error == 0;
}

// Whether the two open files hold the same bytes.
bool sameBytes(int a, int b)
{
	sys::Info sa;
	sys::Info sb;
	if (sys::infoOf(a, sa) != 0 || sys::infoOf(b, sb) != 0 || sa.type != sys::Type::File ||
	    sb.type != sys::Type::File || sa.size != sb.size) {
		return false;
	}
	std::vector<char> ba(1 << 16);
	std::vector<char> bb(1 << 16);
	for (std::uint64_t at = 0;;) {
		const long long na = sys::readAt(a, ba.data(), ba.size(), at);
		if (na < 0 && errno == EINTR) {
			continue;
		}
		if (na <= 0) {
			return na == 0 && sys::readAt(b, bb.data(), 1, at) == 0;
		}
		std::size_t got = 0;
		while (got < static_cast<std::size_t>(na)) {
			const long long nb = sys::readAt(
				b, bb.data() + got, static_cast<std::size_t>(na) - got, at + got);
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
		at += got;
	}
}

// A name that is given to the file only if nothing has it: renameat2's
// RENAME_NOREPLACE where the system and file system have it, else a link
// (which never replaces) and the old name's removal. Where the old name
// could not be removed, both is set: the file has both names.
int giveName(int fromDir, const std::string &from, int toDir, const std::string &to, bool &both)
{
	both = false;
	const int renamed = sys::renameNoReplace(fromDir, from, toDir, to);
	if (renamed != EINVAL && renamed != ENOSYS && renamed != ENOTSUP) {
		return renamed;
	}
	if (const int error = sys::linkAt(fromDir, from, toDir, to); error != 0) {
		return error;
	}
	if (removeName(fromDir, from) != 0) {
		both = true;
		return errno;
	}
	return 0;
}

int writeAll(int fd, const char *data, std::size_t size)
{
	while (size > 0) {
		const long long n = sys::writeOn(fd, data, size);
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
		const long long n = sys::readOn(in, buffer.data(), buffer.size());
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

// The image's old name goes, if it is still the image's.
void removeSource(const Task &task, Placement &placed, const char *what)
{
	const int from = task.folder->fd();
	sys::Info info;
	std::string why;
	if (!lookAt(from, task.name, info) ||
	    (identityOf(info) == task.identity && removeName(from, task.name) != 0)) {
		why = std::strerror(errno);
	} else if (identityOf(info) != task.identity) {
		why = "changed since it was judged";
	}
	if (!why.empty()) {
		placed.result = Placement::Result::Failed;
		placed.reason = what + why;
	}
}

// What a run that was stopped while it copied left behind; the lock on DIR
// says that no live run is writing here.
void clearTemporaries(int folder)
{
	std::vector<sys::Entry> entries;
	sys::listFolder(folder, entries);
	for (const sys::Entry &entry : entries) {
		sys::removeAt(folder, entry.name);
	}
}

} // namespace

struct Sorter::Destination {
	std::string key;
	Fd fd;
	Destination(std::string k, int f) : key(std::move(k)), fd(f)
	{
	}
};

Sorter::Sorter(const Options &options) : options_(options), root_(sys::mayChown())
{
}

Sorter::~Sorter()
{
	open_.clear();
	if (temporaries_ >= 0) {
		close(temporaries_);
		sys::removeFolderAt(dir_, Temporaries);
	}
	if (dir_ >= 0) {
		close(dir_);
	}
}

std::string Sorter::prepare()
{
	const std::string dir = resolved(options_.sortTo);
	if (dir.empty()) {
		return options_.sortTo + ": cannot tell where it is";
	}
	// A folder inside another would be walked twice, its images sorted
	// by the first walk and missed by the second; DIR inside one would be
	// walked while it fills.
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
	const std::string top = withoutTrailingSlashes(options_.sortTo);
	if (options_.dryRun) {
		dir_ = sys::openPath(top, sys::AsFolder | sys::Follow);
		return "";
	}
	int error = makeFolders(top);
	if (error == 0) {
		dir_ = sys::openPath(top, sys::AsFolder | sys::Follow);
		error = dir_ < 0 ? errno : 0;
	}
	if (error != 0) {
		return options_.sortTo + ": " + std::strerror(error);
	}
	// Two runs into one DIR would each take the other's temporaries for
	// leftovers.
	if (const int locked = sys::lockFolder(dir_); locked != 0) {
		return locked == EWOULDBLOCK
			       ? options_.sortTo + ": another romtell-scan is sorting into it"
			       : options_.sortTo + ": " + std::strerror(locked);
	}
	// What a run that was stopped left: the lock says it is not live.
	temporaries_ = openFolder(dir_, Temporaries);
	if (temporaries_ >= 0) {
		clearTemporaries(temporaries_);
	}
	return "";
}

// The folder of temporaries, made at the first copy: a run that only
// renames writes nothing of its own into DIR.
int Sorter::temporaries(std::string &failed)
{
	failed = withoutTrailingSlashes(options_.sortTo) + "/" + Temporaries;
	if (temporaries_ < 0) {
		if (const int error = sys::makeFolderAt(dir_, Temporaries, true);
		    error != 0 && error != EEXIST) {
			errno = error;
			return -1;
		}
		temporaries_ = openFolder(dir_, Temporaries);
	}
	return temporaries_;
}

void Sorter::place(Task &task)
{
	if (task.kind == Kind::Image && task.outcome != Outcome::Failed &&
	    wanted(options_, task.outcome)) {
		task.placement = put(task, task.outcome);
		return;
	}
	if (task.kind != Kind::Archive) {
		return;
	}
	// An archive of one image goes whole, by that image's verdict; one of
	// several, or one that could not be read whole, stays.
	const auto [images, broken] = held(task);
	if (broken || images > 1) {
		task.placement.result = Placement::Result::Left;
		task.placement.reason = broken ? "the archive could not be read whole"
					       : std::to_string(images) + " images inside";
		return;
	}
	const Member *only = images == 1 ? &task.members.front() : nullptr;
	if (only != nullptr && only->outcome != Outcome::Failed &&
	    wanted(options_, only->outcome)) {
		task.placement = put(task, only->outcome);
	}
}

// The folder under DIR for the verdict and the folders of the image's path
// under its PATH, made where missing when make is set; a descriptor the
// sorter keeps, or -1 and failed set to the path that failed, with errno.
int Sorter::folderOf(const std::string &verdict, const std::vector<std::string> &parts, bool make,
		     std::string &failed)
{
	std::string key = verdict;
	for (const std::string &part : parts) {
		key += '/';
		key += part;
	}
	for (const auto &d : open_) {
		if (d->key == key) {
			return d->fd.get();
		}
	}
	failed = withoutTrailingSlashes(options_.sortTo);
	if (dir_ < 0) {
		errno = ENOENT;
		return -1;
	}
	std::vector<std::string> all = {verdict};
	all.insert(all.end(), parts.begin(), parts.end());
	int at = dir_;
	std::unique_ptr<Fd> held;
	for (const std::string &part : all) {
		failed += '/';
		failed += part;
		if (make) {
			if (const int error = sys::makeFolderAt(at, part, false);
			    error != 0 && error != EEXIST) {
				errno = error;
				return -1;
			}
		}
		auto next = std::make_unique<Fd>(openFolder(at, part));
		if (next->get() < 0) {
			return -1;
		}
		held = std::move(next);
		at = held->get();
	}
	// One folder a verdict is kept: the other verdict's stays open.
	for (auto it = open_.begin(); it != open_.end(); ++it) {
		if ((*it)->key.compare(0, verdict.size() + 1, verdict + "/") == 0 ||
		    (*it)->key == verdict) {
			open_.erase(it);
			break;
		}
	}
	open_.push_back(std::make_unique<Destination>(key, held->release()));
	return open_.back()->fd.get();
}

Placement Sorter::put(const Task &task, Outcome outcome)
{
	Placement placed;
	const std::string &top = options_.paths[task.root];
	std::string relative;
	if (task.path == top) {
		relative = task.name;
	} else {
		relative = task.path.substr(top.size());
		while (!relative.empty() && relative.front() == '/') {
			relative.erase(0, 1);
		}
	}
	const std::string verdict = outcome == Outcome::Gbdk ? "GBDK" : "ASM";
	placed.destination =
		withoutTrailingSlashes(options_.sortTo) + "/" + verdict + "/" + relative;
	std::vector<std::string> parts;
	for (std::size_t start = 0;;) {
		const std::size_t slash = relative.find('/', start);
		if (slash == std::string::npos) {
			break;
		}
		parts.push_back(relative.substr(start, slash - start));
		start = slash + 1;
	}
	const std::string name = task.name;
	const bool moving = options_.sort == Sort::Move;
	// A link moved would leave its target behind, and a relative one would
	// lead nowhere from its new place: only its copy goes. A walk that does
	// not follow links hands on none but a PATH.
	sys::Info self;
	if (moving && task.follow && lookAt(task.folder->fd(), name, self) &&
	    self.type == sys::Type::Link) {
		placed.result = Placement::Result::Left;
		placed.reason = "a symbolic link, which is not moved";
		return placed;
	}
	if (!task.identity.known()) {
		placed.result = Placement::Result::Failed;
		placed.reason = "cannot tell which file was judged";
		return placed;
	}
	std::string failed;
	const int to = folderOf(verdict, parts, !options_.dryRun, failed);
	if (options_.dryRun) {
		sys::Info there;
		if (to >= 0 && lookAt(to, name, there)) {
			return taken(task, to, name, placed, false);
		}
		if (to < 0 && errno != ENOENT) {
			placed.result = Placement::Result::Failed;
			placed.reason = failed + ": " + std::strerror(errno);
			return placed;
		}
		placed.result = Placement::Result::Placed;
		return placed;
	}
	if (to < 0) {
		placed.result = Placement::Result::Failed;
		placed.reason = failed + ": " + std::strerror(errno);
		return placed;
	}
	return moving ? move(task, to, name, placed) : copy(task, to, name, placed, false);
}

Placement Sorter::move(const Task &task, int to, const std::string &name, Placement placed)
{
	const int from = task.folder->fd();
	bool both = false;
	const int error = giveName(from, name, to, name, both);
	if (both) {
		placed.result = Placement::Result::Failed;
		placed.reason = "in two places, here and at " + placed.destination +
				": the old name not removed: " + std::strerror(error);
		return placed;
	}
	if (error == EEXIST) {
		return taken(task, to, name, placed, true);
	}
	// Another file system, or one without links: a copy that is whole
	// before the image goes.
	if (error == EXDEV || error == EPERM || error == ENOTSUP || error == EMLINK) {
		return copy(task, to, name, placed, true);
	}
	if (error != 0) {
		placed.result = Placement::Result::Failed;
		placed.reason = std::strerror(error);
		return placed;
	}
	// The name may have been given to another file since the image was
	// judged: that file goes back, and the image is not moved.
	sys::Info info;
	if (lookAt(to, name, info) && identityOf(info) == task.identity) {
		placed.result = Placement::Result::Placed;
		return placed;
	}
	placed.result = Placement::Result::Failed;
	placed.reason = "changed since it was judged";
	if (giveName(to, name, from, name, both) != 0) {
		placed.reason += ", and now at " + placed.destination;
	}
	return placed;
}

// A destination that holds the same bytes is the image put there by an
// earlier run, stopped before it removed the source: the move is finished.
// The same file under both names (a walk of DIR itself) stays as it is. A
// link there, of any kind, is another's, never looked through.
Placement Sorter::taken(const Task &task, int to, const std::string &name, Placement placed,
			bool thenRemove) const
{
	placed.result = Placement::Result::Left;
	placed.reason = placed.destination + " is taken";
	sys::Info there;
	if (!lookAt(to, name, there) || there.type != sys::Type::File) {
		return placed;
	}
	const int from = task.folder->fd();
	if (identityOf(there) == task.identity) {
		sys::Info a;
		sys::Info b;
		const bool sameEntry = sys::infoOf(from, a) == 0 && sys::infoOf(to, b) == 0 &&
				       identityOf(a) == identityOf(b);
		placed.result = Placement::Result::Placed;
		if (thenRemove && !sameEntry && !options_.dryRun) {
			removeSource(task, placed, "in place, but not removed: ");
		}
		return placed;
	}
	const Fd in(sys::openAt(from, name, sys::NoBlock | (task.follow ? sys::Follow : 0U)));
	const Fd out(sys::openAt(to, name, sys::NoBlock));
	sys::Info source;
	if (in.get() < 0 || out.get() < 0 || sys::infoOf(in.get(), source) != 0 ||
	    identityOf(source) != task.identity || !sameBytes(in.get(), out.get())) {
		return placed;
	}
	placed.result = Placement::Result::Placed;
	if (thenRemove && !options_.dryRun) {
		removeSource(task, placed, "in place, but not removed: ");
	}
	return placed;
}

// Written under a temporary name in DIR, flushed to disk, given its name
// only where no file has it, the folder flushed; only then is the source
// removed. Stopped at any point, the image is whole in its old place, and
// the new name is either missing or whole.
Placement Sorter::copy(const Task &task, int to, const std::string &name, Placement placed,
		       bool thenRemove)
{
	placed.result = Placement::Result::Failed;
	const Fd in(sys::openAt(task.folder->fd(), name,
				sys::NoBlock | (task.follow ? sys::Follow : 0U)));
	sys::Info info;
	if (in.get() < 0) {
		placed.reason = std::strerror(errno);
		return placed;
	}
	if (const int error = sys::infoOf(in.get(), info); error != 0) {
		placed.reason = std::strerror(error);
		return placed;
	}
	if (info.type != sys::Type::File || identityOf(info) != task.identity) {
		placed.reason = "changed since it was judged";
		return placed;
	}
	// What is there already is settled before any space is needed.
	sys::Info there;
	if (lookAt(to, name, there)) {
		return taken(task, to, name, placed, thenRemove);
	}
	if (full_) {
		placed.result = Placement::Result::Left;
		placed.reason = "no space left on the destination";
		placed.silent = true;
		return placed;
	}
	std::string failed;
	const int folder = temporaries(failed);
	const std::string temporary =
		std::to_string(sys::processId()) + "-" + std::to_string(++made_) + ".part";
	const int out = folder < 0 ? -1 : sys::createAt(folder, temporary);
	if (out < 0) {
		placed.reason = failed + ": " + std::strerror(errno);
		return placed;
	}
	// A copy made by root keeps the owner's; one that cannot, or one made
	// by anyone else, is no set-ID program of its maker's.
	const bool setId = root_ && sys::keepOwner(out, info) == 0;
	int error = copyBytes(in.get(), out);
	if (error == 0) {
		error = sys::keepMode(out, info, setId);
	}
	if (error == 0) {
		error = sys::keepTimes(out, info);
	}
	if (error == 0) {
		error = sys::syncFile(out);
	}
	if (close(out) != 0 && error == 0) {
		error = errno;
	}
	bool both = false;
	if (error == 0) {
		error = giveName(folder, temporary, to, name, both);
	}
	if (error != 0 && !both) {
		sys::removeAt(folder, temporary);
		if (error == EEXIST) {
			return taken(task, to, name, placed, thenRemove);
		}
		if (error == ENOSPC || isQuota(error)) {
			full_ = true;
		}
		placed.reason = std::strerror(error);
		return placed;
	}
	if (const int synced = sys::syncFolder(to); synced != 0) {
		placed.reason = parentOf(placed.destination) + ": " + std::strerror(synced);
		return placed;
	}
	placed.result = Placement::Result::Placed;
	if (thenRemove) {
		removeSource(task, placed, "copied, but not removed: ");
	}
	return placed;
}

} // namespace scan
