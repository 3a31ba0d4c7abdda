#include "place.h"
#include "fd.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace scan {

// Copies are written here, in DIR, until they are whole: no image is ever
// placed outside DIR/GBDK and DIR/ASM, so nothing here is anyone's image,
// and a run that holds DIR's lock may clear it.
const char *const Temporaries = ".romtell-scan";

namespace {

// 0, or -1 with errno set.
int removeName(int at, const std::string &name)
{
	const int error = sys::removeAt(at, name);
	errno = error;
	return error != 0 ? -1 : 0;
}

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
void removeSource(const Source &source, Placement &placed, const char *what)
{
	sys::Info info;
	std::string why;
	if (!lookAt(source.folder, source.name, info) ||
	    (identityOf(info) == source.identity && removeName(source.folder, source.name) != 0)) {
		why = std::strerror(errno);
	} else if (identityOf(info) != source.identity) {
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

unsigned openedAs(const Source &source)
{
	return sys::NoBlock | (source.follow ? sys::Follow : 0U);
}

Placement at(const Target &target)
{
	Placement placed;
	placed.destination = target.path;
	return placed;
}

// A destination that holds the same bytes is the image put there by an
// earlier run, stopped before it removed the source: the move is finished.
// The same file under both names (a walk of DIR itself) stays as it is. A
// link there, of any kind, is another's, never looked through.
Placement taken(const Source &source, const Target &target, bool thenRemove)
{
	Placement placed = at(target);
	placed.result = Placement::Result::Left;
	placed.reason = placed.destination + " is taken";
	sys::Info there;
	if (!lookAt(target.folder, target.name, there) || there.type != sys::Type::File) {
		return placed;
	}
	if (identityOf(there) == source.identity) {
		sys::Info a;
		sys::Info b;
		const bool sameEntry = sys::infoOf(source.folder, a) == 0 &&
				       sys::infoOf(target.folder, b) == 0 &&
				       identityOf(a) == identityOf(b);
		placed.result = Placement::Result::Placed;
		placed.already = true;
		if (thenRemove && !sameEntry) {
			removeSource(source, placed, "in place, but not removed: ");
		}
		return placed;
	}
	const Fd in(sys::openAt(source.folder, source.name, openedAs(source)));
	const Fd out(sys::openAt(target.folder, target.name, sys::NoBlock));
	sys::Info from;
	if (in.get() < 0 || out.get() < 0 || sys::infoOf(in.get(), from) != 0 ||
	    identityOf(from) != source.identity || !sameBytes(in.get(), out.get())) {
		return placed;
	}
	placed.result = Placement::Result::Placed;
	placed.already = true;
	if (thenRemove) {
		removeSource(source, placed, "in place, but not removed: ");
	}
	return placed;
}

} // namespace

// A link moved would leave its target behind, and a relative one would lead
// nowhere from its new place: only its copy goes. A walk that does not
// follow links hands on none but a PATH.
bool isLink(const Source &source)
{
	sys::Info self;
	return source.follow && lookAt(source.folder, source.name, self) &&
	       self.type == sys::Type::Link;
}

Placement look(const Source &source, const Target &target)
{
	sys::Info there;
	if (lookAt(target.folder, target.name, there)) {
		return taken(source, target, false);
	}
	Placement placed = at(target);
	placed.result = Placement::Result::Placed;
	return placed;
}

Placer::Placer(int dir, std::string shown, bool keepOwners)
    : dir_(dir), shown_(std::move(shown)), keepOwners_(keepOwners)
{
}

Placer::~Placer()
{
	if (temporaries_ >= 0) {
		close(temporaries_);
		sys::removeFolderAt(dir_, Temporaries);
	}
}

void Placer::clearLeftovers()
{
	if (temporaries_ < 0) {
		temporaries_ = openFolder(dir_, Temporaries);
	}
	if (temporaries_ >= 0) {
		clearTemporaries(temporaries_);
	}
}

// The folder of temporaries, made at the first copy: a run that only
// renames writes nothing of its own into DIR.
int Placer::temporaries(std::string &failed)
{
	failed = shown_ + "/" + Temporaries;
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

Placement Placer::move(const Source &source, const Target &target)
{
	Placement placed = at(target);
	bool both = false;
	const int error = giveName(source.folder, source.name, target.folder, target.name, both);
	if (both) {
		placed.result = Placement::Result::Failed;
		placed.reason = "in two places, here and at " + placed.destination +
				": the old name not removed: " + std::strerror(error);
		return placed;
	}
	if (error == EEXIST) {
		return taken(source, target, true);
	}
	// Another file system, or one without links: a copy that is whole
	// before the image goes.
	if (error == EXDEV || error == EPERM || error == ENOTSUP || error == EMLINK) {
		return copy(source, target, true);
	}
	if (error != 0) {
		placed.result = Placement::Result::Failed;
		placed.reason = std::strerror(error);
		return placed;
	}
	// The name may have been given to another file since the image was
	// judged: that file goes back, and the image is not moved.
	sys::Info info;
	if (lookAt(target.folder, target.name, info) && identityOf(info) == source.identity) {
		placed.result = Placement::Result::Placed;
		return placed;
	}
	placed.result = Placement::Result::Failed;
	placed.reason = "changed since it was judged";
	if (giveName(target.folder, target.name, source.folder, source.name, both) != 0) {
		placed.reason += ", and now at " + placed.destination;
	}
	return placed;
}

// Only the file that was judged is copied, and what is at the target is
// settled before any space is needed.
Placement Placer::copy(const Source &source, const Target &target, bool thenRemove)
{
	Placement placed = at(target);
	placed.result = Placement::Result::Failed;
	const Fd in(sys::openAt(source.folder, source.name, openedAs(source)));
	sys::Info info;
	if (in.get() < 0) {
		placed.reason = std::strerror(errno);
		return placed;
	}
	if (const int error = sys::infoOf(in.get(), info); error != 0) {
		placed.reason = std::strerror(error);
		return placed;
	}
	if (info.type != sys::Type::File || identityOf(info) != source.identity) {
		placed.reason = "changed since it was judged";
		return placed;
	}
	sys::Info there;
	if (lookAt(target.folder, target.name, there)) {
		return taken(source, target, thenRemove);
	}
	if (full_) {
		placed.result = Placement::Result::Left;
		placed.reason = "no space left on the destination";
		placed.silent = true;
		return placed;
	}
	return copyIn(source, target, in.get(), info, thenRemove);
}

// Written under a temporary name in DIR, flushed to disk, given its name
// only where no file has it, the folder flushed; only then is the source
// removed. Stopped at any point, the image is whole in its old place, and
// the new name is either missing or whole.
Placement Placer::copyIn(const Source &source, const Target &target, int in, const sys::Info &info,
			 bool thenRemove)
{
	Placement placed = at(target);
	placed.result = Placement::Result::Failed;
	std::string failed;
	const int folder = temporaries(failed);
	const std::string temporary =
		std::to_string(sys::processId()) + "-" + std::to_string(++made_) + ".part";
	const int out = folder < 0 ? -1 : sys::createAt(folder, temporary);
	if (out < 0) {
		placed.reason = failed + ": " + std::strerror(errno);
		return placed;
	}
	int error = writeWhole(in, out, info);
	bool both = false;
	if (error == 0) {
		error = giveName(folder, temporary, target.folder, target.name, both);
	}
	if (error != 0 && !both) {
		sys::removeAt(folder, temporary);
		if (error == EEXIST) {
			return taken(source, target, thenRemove);
		}
		if (error == ENOSPC || isQuota(error)) {
			full_ = true;
		}
		placed.reason = std::strerror(error);
		return placed;
	}
	if (const int synced = sys::syncFolder(target.folder); synced != 0) {
		placed.reason = parentOf(placed.destination) + ": " + std::strerror(synced);
		return placed;
	}
	placed.result = Placement::Result::Placed;
	if (thenRemove) {
		removeSource(source, placed, "copied, but not removed: ");
	}
	return placed;
}

// The bytes, then the mode and times, on the disk, and the file closed. A
// copy made by root keeps the owner's; one that cannot, or one made by
// anyone else, is no set-ID program of its maker's.
int Placer::writeWhole(int in, int out, const sys::Info &info) const
{
	const bool setId = keepOwners_ && sys::keepOwner(out, info) == 0;
	int error = copyBytes(in, out);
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
	return error;
}

} // namespace scan
