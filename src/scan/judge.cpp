// The verdict on each image: romtell's test, on a loose file or on an
// archive's member.
#include "formats.h"
#include "scan.h"

#include "signature.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scan {
namespace {

// The first 32 bytes of an image, of which the last 16 decide.
using Head = std::array<unsigned char, 2 * romtell::HeaderSize>;

Outcome verdict(const Head &head, std::size_t reached)
{
	const std::size_t got = reached > romtell::HeaderSize ? reached - romtell::HeaderSize : 0;
	return romtell::isGbdk(head.data() + romtell::HeaderOffset, got) ? Outcome::Gbdk
									 : Outcome::Asm;
}

void fail(Task &task, int error)
{
	task.outcome = Outcome::Failed;
	task.reason = std::strerror(error);
}

// Opens the task's file through the folder it was found in; only a stream
// is opened by its path. When sorting, what was opened is remembered, so
// that only the file judged is ever moved or copied.
int openTask(Task &task, const Options &options)
{
	int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC;
	// A walk that does not follow links met a file, not a link: should the
	// entry have changed meanwhile, opening it must not follow one either.
	if (!task.follow) {
		flags |= O_NOFOLLOW;
	}
	// What a walk found as a regular file may be a FIFO by now: opening
	// it must not wait for a writer, and reading it then fails.
	if (task.walked) {
		flags |= O_NONBLOCK;
	}
	int fd = 0;
	do {
		fd = task.folder ? openat(task.folder->fd(), task.name.c_str(), flags)
				 : open(task.path.c_str(), flags);
	} while (fd < 0 && errno == EINTR);
	struct stat info {};
	if (fd >= 0 && options.sort != Sort::None && fstat(fd, &info) == 0) {
		task.identity = {info.st_dev, info.st_ino};
	}
	return fd;
}

// Reads into head from byte from up to byte 32, stopping at the end of the
// input or a read that fails. A file is read at its own offsets, however
// few bytes a read returns (a short read before its end is not its end);
// anything else from where it stands. Returns how far into head the input
// went, and sets error where a read failed.
std::size_t readHead(int fd, bool positioned, std::size_t from, Head &head, int &error)
{
	std::size_t reached = from;
	while (reached < head.size()) {
		const std::size_t want = head.size() - reached;
		const ssize_t n = positioned ? pread(fd, head.data() + reached, want,
						     static_cast<off_t>(reached))
					     : read(fd, head.data() + reached, want);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			error = errno;
		}
		if (n <= 0) {
			break;
		}
		reached += static_cast<std::size_t>(n);
	}
	return reached;
}

// A file or a block device from byte 16; a FIFO or a character device
// named on the command line through its first 32 bytes, as romtell reads
// it: input that ends or fails before then has ended.
void judgeFile(Task &task, const Options &options)
{
	const int fd = openTask(task, options);
	if (fd < 0) {
		fail(task, errno);
		return;
	}
	Head head{};
	int error = 0;
	const bool positioned = task.kind == Kind::Image;
	const std::size_t reached =
		readHead(fd, positioned, positioned ? romtell::HeaderOffset : 0, head, error);
	close(fd);
	if (error != 0) {
		fail(task, error);
		return;
	}
	task.outcome = verdict(head, reached);
}

struct ArchiveCloser {
	void operator()(archive *a) const
	{
		archive_read_free(a);
	}
};

std::string archiveError(archive *a)
{
	const char *text = archive_error_string(a);
	if (text != nullptr) {
		return text;
	}
	const int error = archive_errno(a);
	return error != 0 ? std::strerror(error) : "cannot be read";
}

// A member to judge: a file, named as an image is, that macOS did not add.
bool isImageMember(archive_entry *entry, const Options &options)
{
	const char *name = archive_entry_pathname(entry);
	return name != nullptr && archive_entry_filetype(entry) == AE_IFREG &&
	       isImageName(name, options) && !isAppleMetadata(name);
}

// A file whose name libarchive could not give in the locale's encoding,
// and so dropped: whether it named an image cannot be known.
bool nameLost(archive_entry *entry)
{
	return archive_entry_pathname(entry) == nullptr &&
	       archive_entry_filetype(entry) == AE_IFREG;
}

using Reader = std::unique_ptr<archive, ArchiveCloser>;

// libarchive inflates all of a zip member that one read brought in, though
// 32 bytes are wanted: a small read keeps an 8 MiB member's cost near a
// small one's (64 KiB reads made it 3 times as dear).
constexpr std::size_t ReadBlock = std::size_t{4} * 1024;

// The first header of the archive on fd, read from its start.
int start(Reader &a, int fd, archive_entry **entry)
{
	a.reset(archive_read_new());
	if (!a) {
		return ARCHIVE_FATAL;
	}
	supportFormats(a.get());
	if (archive_read_open_fd(a.get(), fd, ReadBlock) != ARCHIVE_OK) {
		return ARCHIVE_FATAL;
	}
	return archive_read_next_header(a.get(), entry);
}

constexpr std::size_t All = static_cast<std::size_t>(-1);

// libarchive moves from a 7z member that was read to the next one by
// decoding the rest of it, all of an 8 MiB member for its first 32 bytes;
// a member that was not read it passes over at no cost. So a 7z archive
// is listed first, and its reading stops at the last image, which for an
// archive of one image (as sets are often kept, one a file) is all it
// costs. Returns the index of the last image member, or All where that is
// not to be known (not a 7z archive, not a file that can be read again).
std::size_t lastImage7z(Reader &a, int fd, archive_entry **entry, int &r, const Options &options)
{
	struct stat info {};
	if (r < ARCHIVE_WARN || archive_format(a.get()) != ARCHIVE_FORMAT_7ZIP ||
	    fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
		return All;
	}
	std::size_t last = All;
	for (std::size_t index = 0; r == ARCHIVE_OK || r == ARCHIVE_WARN; ++index) {
		if (isImageMember(*entry, options) || nameLost(*entry)) {
			last = index;
		}
		r = archive_read_next_header(a.get(), entry);
	}
	// A listing that fails is read again in full, to say where it failed;
	// one that found no image leaves nothing to read (r is ARCHIVE_EOF).
	if (r != ARCHIVE_EOF) {
		last = All;
	} else if (last == All) {
		return All;
	}
	lseek(fd, 0, SEEK_SET);
	r = start(a, fd, entry);
	return last;
}

// libarchive hands a member's name over in the locale's encoding and
// drops one that does not convert: in the C locale, every name outside
// ASCII that an archive keeps as UTF-8 (zip's flag) or UTF-16 (7z). In a
// UTF-8 locale those come as UTF-8, and the rest as their own bytes. The
// locale is loaded at the first archive, so a scan of loose images does
// not pay for it, and taken by each thread that reads an archive.
void readNamesInUtf8()
{
	static const locale_t utf8 =
		newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
	if (utf8 != static_cast<locale_t>(nullptr)) {
		uselocale(utf8);
	}
}

// Each member whose name is an image's, from its own first 32 bytes; the
// rest of a member is skipped, which zip does by seeking.
void judgeArchive(Task &task, const Options &options)
{
	readNamesInUtf8();
	const int fd = openTask(task, options);
	if (fd < 0) {
		// The archive's own failure: what it holds is not known.
		task.members.push_back({"", Outcome::Failed, std::strerror(errno)});
		return;
	}
	Reader a;
	archive_entry *entry = nullptr;
	int r = start(a, fd, &entry);
	const std::size_t last = lastImage7z(a, fd, &entry, r, options);
	// Hard links in a tar carry no data of their own: they take the
	// verdict of the member they name.
	std::map<std::string, Member> judged;
	for (std::size_t index = 0;; ++index) {
		// Past the last image nothing more is read: moving on would
		// decode the rest of the member just read.
		if (index > 0) {
			if (last != All && index > last) {
				break;
			}
			r = archive_read_next_header(a.get(), &entry);
		}
		if (r == ARCHIVE_EOF) {
			break;
		}
		if (r < ARCHIVE_WARN) {
			task.members.push_back(
				{"", Outcome::Failed, a ? archiveError(a.get()) : "out of memory"});
			break;
		}
		if (nameLost(entry)) {
			task.members.push_back({"", Outcome::Failed, archiveError(a.get())});
			continue;
		}
		if (!isImageMember(entry, options)) {
			continue;
		}
		Member member{archive_entry_pathname(entry), Outcome::Failed, ""};
		const char *target = archive_entry_hardlink(entry);
		if (target != nullptr && archive_entry_size(entry) == 0) {
			const auto found = judged.find(target);
			member.reason = "a hard link to a member not judged";
			if (found != judged.end()) {
				member.outcome = found->second.outcome;
				member.reason = found->second.reason;
			}
			task.members.push_back(member);
			continue;
		}
		if (archive_entry_is_encrypted(entry) != 0) {
			member.reason = "encrypted";
			task.members.push_back(member);
			judged.emplace(member.name, member);
			continue;
		}
		Head head{};
		std::size_t reached = 0;
		la_ssize_t n = 0;
		while (reached < head.size()) {
			n = archive_read_data(a.get(), head.data() + reached,
					      head.size() - reached);
			if (n <= 0) {
				break;
			}
			reached += static_cast<std::size_t>(n);
		}
		if (n < 0) {
			member.reason = archiveError(a.get());
			task.members.push_back(member);
			if (n == ARCHIVE_FATAL) {
				break;
			}
			continue;
		}
		member.outcome = verdict(head, reached);
		task.members.push_back(member);
		judged.emplace(member.name, member);
	}
	a.reset();
	close(fd);
}

} // namespace

void judge(Task &task, const Options &options)
{
	switch (task.kind) {
	case Kind::Image:
	case Kind::Stream:
		judgeFile(task, options);
		break;
	case Kind::Archive:
		judgeArchive(task, options);
		break;
	case Kind::Failure:
		break;
	}
}

} // namespace scan
