#include "place.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace scan {

// Copies are written here, in DIR, until they are whole: no image is ever
// placed outside DIR/GBDK and DIR/ASM, so nothing here is anyone's image,
// and a run that holds DIR's lock may clear it.
const char *const Temporaries = ".romtell-scan";

int openFolder(int at, const std::string &name, sys::Fd &folder)
{
	const int error = sys::openAt(at, name, sys::AsFolder, folder);
	return error == ELOOP ? ENOTDIR : error;
}

namespace {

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
// leads: 0, or why nothing can be seen there.
int lookAt(int at, const std::string &name, sys::Info &info)
{
	return sys::infoAt(at, name, false, info);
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
		std::size_t na = 0;
		if (sys::readAt(a, ba.data(), ba.size(), at, na) != 0) {
			return false;
		}
		if (na == 0) {
			std::size_t past = 0;
			return sys::readAt(b, bb.data(), 1, at, past) == 0 && past == 0;
		}
		std::size_t got = 0;
		while (got < na) {
			std::size_t nb = 0;
			if (sys::readAt(b, bb.data() + got, na - got, at + got, nb) != 0 ||
			    nb == 0) {
				return false;
			}
			got += nb;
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
	const int error = sys::removeAt(fromDir, from);
	both = error != 0;
	return error;
}

int writeAll(int fd, const char *data, std::size_t size)
{
	while (size > 0) {
		std::size_t n = 0;
		if (const int error = sys::writeOn(fd, data, size, n); error != 0) {
			return error;
		}
		data += n;
		size -= n;
	}
	return 0;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): from, then to, as cp has them
int copyBytes(int in, int out)
{
	std::vector<char> buffer(1 << 17);
	for (;;) {
		std::size_t n = 0;
		if (const int error = sys::readOn(in, buffer.data(), buffer.size(), n);
		    error != 0) {
			return error;
		}
		if (n == 0) {
			return 0;
		}
		const int error = writeAll(out, buffer.data(), n);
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
	if (const int error = lookAt(source.folder, source.name, info); error != 0) {
		why = std::strerror(error);
	} else if (identityOf(info) != source.identity) {
		why = "changed since it was judged";
	} else if (const int removed = sys::removeAt(source.folder, source.name); removed != 0) {
		why = std::strerror(removed);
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
	if (lookAt(target.folder, target.name, there) != 0 || there.type != sys::Type::File) {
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
	sys::Fd in;
	sys::Fd out;
	const int inError = sys::openAt(source.folder, source.name, openedAs(source), in);
	const int outError = sys::openAt(target.folder, target.name, sys::NoBlock, out);
	sys::Info from;
	if (inError != 0 || outError != 0 || sys::infoOf(in.get(), from) != 0 ||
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
	return source.follow && lookAt(source.folder, source.name, self) == 0 &&
	       self.type == sys::Type::Link;
}

Placement look(const Source &source, const Target &target)
{
	sys::Info there;
	if (lookAt(target.folder, target.name, there) == 0) {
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
	if (temporaries_.valid()) {
		temporaries_.close();
		sys::removeFolderAt(dir_, Temporaries);
	}
}

void Placer::clearLeftovers()
{
	if (!temporaries_.valid()) {
		openFolder(dir_, Temporaries, temporaries_);
	}
	if (temporaries_.valid()) {
		clearTemporaries(temporaries_.get());
	}
}

// The folder of temporaries, made at the first copy: a run that only
// renames writes nothing of its own into DIR.
int Placer::temporaries(std::string &failed, int &folder)
{
	failed = shown_ + "/" + Temporaries;
	if (!temporaries_.valid()) {
		if (const int error = sys::makeFolderAt(dir_, Temporaries, true);
		    error != 0 && error != EEXIST) {
			return error;
		}
		if (const int error = openFolder(dir_, Temporaries, temporaries_); error != 0) {
			return error;
		}
	}
	folder = temporaries_.get();
	return 0;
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
	if (lookAt(target.folder, target.name, info) == 0 && identityOf(info) == source.identity) {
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
	sys::Fd in;
	sys::Info info;
	if (const int error = sys::openAt(source.folder, source.name, openedAs(source), in);
	    error != 0) {
		placed.reason = std::strerror(error);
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
	if (lookAt(target.folder, target.name, there) == 0) {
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
	int folder = -1;
	int error = temporaries(failed, folder);
	const std::string temporary =
		std::to_string(sys::processId()) + "-" + std::to_string(++made_) + ".part";
	sys::Fd out;
	if (error == 0) {
		error = sys::createAt(folder, temporary, out);
	}
	if (error != 0) {
		placed.reason = failed + ": " + std::strerror(error);
		return placed;
	}
	error = writeWhole(in, std::move(out), info);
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
int Placer::writeWhole(int in, sys::Fd out, const sys::Info &info) const
{
	const bool setId = keepOwners_ && sys::keepOwner(out.get(), info) == 0;
	int error = copyBytes(in, out.get());
	if (error == 0) {
		error = sys::keepMode(out.get(), info, setId);
	}
	if (error == 0) {
		error = sys::keepTimes(out.get(), info);
	}
	if (error == 0) {
		error = sys::syncFile(out.get());
	}
	if (const int closed = out.close(); closed != 0 && error == 0) {
		error = closed;
	}
	return error;
}

} // namespace scan
