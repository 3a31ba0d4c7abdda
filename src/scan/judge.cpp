// The verdict on each image: romtell's test, on a loose file or on an
// archive's member.
#include "bytes.h"
#include "formats.h"
#include "scan.h"
#include "sevenzip.h"
#include "system.h"

#include "signature.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nettle/sha1.h>
#include <zlib.h>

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
	unsigned how = sys::AsFile;
	// A walk that does not follow links met a file, not a link: should the
	// entry have changed meanwhile, opening it must not follow one either.
	if (task.follow) {
		how |= sys::Follow;
	}
	// What a walk found as a regular file may be a FIFO by now: opening
	// it must not wait for a writer, and reading it then fails.
	if (task.walked) {
		how |= sys::NoBlock;
	}
	const int fd = task.folder ? sys::openAt(task.folder->fd(), task.name, how)
				   : sys::openPath(task.path, how);
	sys::Info info;
	if (fd >= 0 && options.sort != Sort::None && sys::infoOf(fd, info) == 0) {
		task.identity = info.identity;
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
		const long long n = positioned
					    ? sys::readAt(fd, head.data() + reached, want, reached)
					    : sys::readOn(fd, head.data() + reached, want);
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

// An image's size, CRC-32 (zlib's) and SHA-1 (nettle's), as it is read.
class Summer {
public:
	Summer()
	{
		sha1_init(&sha1_);
	}
	void add(const unsigned char *bytes, std::size_t n)
	{
		size_ += n;
		// zlib takes at most 4 GiB a call.
		for (std::size_t done = 0; done < n;) {
			const std::size_t part = std::min<std::size_t>(n - done, 1U << 30U);
			crc_ = crc32(crc_, bytes + done, static_cast<uInt>(part));
			done += part;
		}
		sha1_update(&sha1_, n, bytes);
	}
	Sums sums()
	{
		Sums sums;
		sums.known = true;
		sums.size = size_;
		sums.crc32 = static_cast<std::uint32_t>(crc_);
		std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
		sha1_digest(&sha1_, digest.size(), digest.data());
		static const char *const hex = "0123456789abcdef";
		for (const std::uint8_t b : digest) {
			sums.sha1 += hex[b >> 4U];
			sums.sha1 += hex[b & 15U];
		}
		return sums;
	}

private:
	std::uint64_t size_ = 0;
	uLong crc_ = crc32(0, nullptr, 0);
	sha1_ctx sha1_{};
};

constexpr std::size_t WholeBlock = std::size_t{64} * 1024;

// Under --verify, a loose image read whole from its start, for its sums.
bool sumFile(int fd, Sums &sums, int &error)
{
	Summer summer;
	std::vector<unsigned char> block(WholeBlock);
	for (std::uint64_t at = 0;;) {
		const long long n = sys::readAt(fd, block.data(), block.size(), at);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			error = errno;
			return false;
		}
		if (n == 0) {
			break;
		}
		summer.add(block.data(), static_cast<std::size_t>(n));
		at += static_cast<std::uint64_t>(n);
	}
	sums = summer.sums();
	return true;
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
	if (error == 0 && options.verify && positioned) {
		sumFile(fd, task.sums, error);
	}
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

// An entry that is a file: a regular one, or a hard link in a tar, to
// which libarchive gives no file type of its own.
bool isFileEntry(archive_entry *entry)
{
	const auto type = archive_entry_filetype(entry);
	return type == AE_IFREG || (type == 0 && sys::linkTarget(entry) != nullptr);
}

// A member to judge: a file, named as an image is, that macOS did not add.
bool isImageMember(archive_entry *entry, const Options &options)
{
	const char *name = sys::memberName(entry);
	return name != nullptr && isFileEntry(entry) && isImageName(name, options) &&
	       !isAppleMetadata(name);
}

// A file whose name libarchive could not give in the locale's encoding,
// and so dropped: whether it named an image cannot be known.
bool nameLost(archive_entry *entry)
{
	return sys::memberName(entry) == nullptr && isFileEntry(entry);
}

using Reader = std::unique_ptr<archive, ArchiveCloser>;

// libarchive inflates all of a zip member that one read brought in, though
// 32 bytes are wanted: a small read keeps an 8 MiB member's cost near a
// small one's (64 KiB reads made it 3 times as dear).
constexpr std::size_t ReadBlock = std::size_t{4} * 1024;

// ARCHIVE_RETRY says that the same call may succeed if made again; bsdtar
// makes it again for ever, which an archive that always says so would
// make a hang.
constexpr int Retries = 16;

int nextHeader(archive *a, archive_entry **entry)
{
	int r = ARCHIVE_RETRY;
	for (int tries = 0; r == ARCHIVE_RETRY && tries < Retries; ++tries) {
		r = archive_read_next_header(a, entry);
	}
	return r == ARCHIVE_RETRY ? ARCHIVE_FATAL : r;
}

// The whole of an archive in memory, where the reading through its file
// failed in a way that libarchive's reading of a 7z archive from a file
// brings about (below).
struct Whole {
	const void *bytes = nullptr;
	std::size_t size = 0;
};

// The first header of the archive on fd, read from its start; or of the
// archive that whole holds.
int start(Reader &a, int fd, archive_entry **entry, const Whole &whole = {})
{
	a.reset(archive_read_new());
	if (!a) {
		return ARCHIVE_FATAL;
	}
	supportFormats(a.get());
	const int opened = whole.bytes != nullptr
				   ? archive_read_open_memory(a.get(), whole.bytes, whole.size)
				   : archive_read_open_fd(a.get(), fd, ReadBlock);
	if (opened != ARCHIVE_OK) {
		return ARCHIVE_FATAL;
	}
	return nextHeader(a.get(), entry);
}

constexpr std::size_t All = static_cast<std::size_t>(-1);

bool isSevenZip(archive *a)
{
	return archive_format(a) == ARCHIVE_FORMAT_7ZIP;
}

// How a 7z archive is read, from a listing of its members.
struct Plan7z {
	// The index of the last image member, or All where that is not to be
	// known (not a 7z archive, not a file that can be read again).
	std::size_t last = All;
	// Each image but the last read through a fresh reading of its own.
	bool apart = false;
};

// libarchive's fresh readings of an archive, each over the same file at its
// own offsets.
struct Positioned {
	int fd = -1;
	la_int64_t at = 0;
	la_int64_t size = 0;
	std::array<unsigned char, ReadBlock> block{};
};

la_ssize_t positionedRead(archive *a, void *data, const void **buffer)
{
	auto *p = static_cast<Positioned *>(data);
	long long n = 0;
	do {
		n = sys::readAt(p->fd, p->block.data(), p->block.size(),
				static_cast<std::uint64_t>(p->at));
	} while (n < 0 && errno == EINTR);
	if (n < 0) {
		archive_set_error(a, errno, "Error reading the archive");
		return ARCHIVE_FATAL;
	}
	p->at += n;
	*buffer = p->block.data();
	return static_cast<la_ssize_t>(n);
}

// As libarchive's own reading of a file skips: never past its end, where
// it reads on instead.
la_int64_t positionedSkip(archive * /*a*/, void *data, la_int64_t request)
{
	auto *p = static_cast<Positioned *>(data);
	if (request <= 0 || request > p->size - p->at) {
		return 0;
	}
	p->at += request;
	return request;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): libarchive's callback
la_int64_t positionedSeek(archive *a, void *data, la_int64_t offset, int whence)
{
	auto *p = static_cast<Positioned *>(data);
	la_int64_t to = offset;
	if (whence == SEEK_CUR) {
		to += p->at;
	} else if (whence == SEEK_END) {
		to += p->size;
	}
	if (to < 0) {
		archive_set_error(a, EINVAL, "Error seeking in the archive");
		return ARCHIVE_FATAL;
	}
	p->at = to;
	return to;
}

// A fresh reading of the 7z archive in where, at its member at index, passed
// over the members before it without reading their data; nullptr where it
// does not come to the member named so. libarchive then seeks to that
// member's folder and decodes no member before it that is not in it.
archive *reach(Reader &a, Positioned &where, std::size_t index, const std::string &name)
{
	a.reset(archive_read_new());
	if (!a) {
		return nullptr;
	}
	// The listing found a 7z archive, and its signature is at the start:
	// no other format need bid for it.
	archive_read_support_format_7zip(a.get());
	where.at = 0;
	if (archive_read_set_callback_data(a.get(), &where) != ARCHIVE_OK ||
	    archive_read_set_read_callback(a.get(), positionedRead) != ARCHIVE_OK ||
	    archive_read_set_skip_callback(a.get(), positionedSkip) != ARCHIVE_OK ||
	    archive_read_set_seek_callback(a.get(), positionedSeek) != ARCHIVE_OK ||
	    archive_read_open1(a.get()) != ARCHIVE_OK) {
		return nullptr;
	}
	archive_entry *entry = nullptr;
	int r = nextHeader(a.get(), &entry);
	for (std::size_t i = 0; i < index && r >= ARCHIVE_WARN; ++i) {
		r = nextHeader(a.get(), &entry);
	}
	if (r < ARCHIVE_WARN || !isSevenZip(a.get())) {
		return nullptr;
	}
	const char *at = sys::memberName(entry);
	return at != nullptr && name == at ? a.get() : nullptr;
}

// A fresh reading for each image passes over every member before it in the
// archive's listing: past this many member listings in all, an archive is
// read in one go, as a solid one is.
constexpr std::size_t ListingBudget = std::size_t{1} << 22U;

// libarchive moves from a 7z member that was read to the next one by
// decoding the rest of it, all of an 8 MiB member for its first 32 bytes;
// a member that was not read it passes over at no cost. So a 7z archive
// is listed first, and its reading stops at the last image, which for an
// archive of one image (as sets are often kept, one a file) is all it
// costs. Where no folder of the archive holds two files (not solid), each
// image but the last is read through a fresh reading of its own, which
// seeks to it: no image then costs more than its first bytes. In a solid
// one each fresh reading would decode the block up to its image again, so
// it is read in one go.
Plan7z plan7z(Reader &a, int fd, archive_entry **entry, int &r, const Options &options,
	      const Whole &whole)
{
	Plan7z plan;
	sys::Info info;
	if (r < ARCHIVE_WARN || !isSevenZip(a.get()) || sys::infoOf(fd, info) != 0 ||
	    info.type != sys::Type::File) {
		return plan;
	}
	std::size_t index = 0;
	std::size_t images = 0;
	// A symbolic link's target is its data, which libarchive reads as it
	// lists it: past one, passing over a member decodes it.
	bool link = false;
	for (; r == ARCHIVE_OK || r == ARCHIVE_WARN; ++index) {
		if (isImageMember(*entry, options) || nameLost(*entry)) {
			plan.last = index;
			++images;
		}
		link = link || archive_entry_filetype(*entry) == AE_IFLNK;
		r = nextHeader(a.get(), entry);
	}
	// A listing that fails is read again in full, to say where it failed;
	// one that found no image leaves nothing to read (r is ARCHIVE_EOF).
	if (r != ARCHIVE_EOF) {
		plan.last = All;
	} else if (plan.last == All) {
		return plan;
	}
	sys::seekStart(fd);
	r = start(a, fd, entry, whole);
	plan.apart = plan.last != All && images > 1 && !link && !options.verify &&
		     whole.bytes == nullptr && index <= ListingBudget / images &&
		     sevenZipNotSolid(fd);
	return plan;
}

// What an archive's reading keeps in memory is bounded, whatever its
// names: the records of its members until the archive is written, and the
// heads that hard links may name. Past either bound the reading stops, and
// says so.
constexpr std::size_t RecordBytes = std::size_t{64} << 20U;
constexpr std::size_t LinkBytes = std::size_t{16} << 20U;
// So are its failures: past this many, the rest of the archive is not read
// (an archive that fails at one place again and again would add a failure
// a call for as long as the reading went on), and one failure says so.
constexpr std::size_t MaxFailures = 100;

// The first 32 bytes of the files read so far, for the hard links that
// name them: in a tar a hard link carries no data of its own.
class Heads {
public:
	void keep(const std::string &name, const Head &head, std::size_t reached)
	{
		if (full_ || kept_.count(name) != 0) {
			return;
		}
		bytes_ += name.size() + sizeof(Kept) + 64;
		if (bytes_ > LinkBytes) {
			full_ = true;
			return;
		}
		kept_.emplace(name, Kept{head, reached});
	}
	// The verdict on the file that target names, or a reason for none.
	bool find(const std::string &target, Outcome &outcome, std::string &reason) const
	{
		const auto found = kept_.find(target);
		if (found == kept_.end()) {
			reason = full_ ? "a hard link to " + target +
						 ", past what is kept of the members before it"
				       : "a hard link to " + target + ", which is not before it";
			return false;
		}
		outcome = verdict(found->second.head, found->second.reached);
		return true;
	}

private:
	struct Kept {
		Head head;
		std::size_t reached;
	};
	std::map<std::string, Kept> kept_;
	std::size_t bytes_ = 0;
	bool full_ = false;
};

bool isTar(archive *a)
{
	return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

bool isZip(archive *a)
{
	return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

// libarchive takes a tar that ends where a header should come for a tar
// that ends, as some writers make them: so is one cut at a block boundary.
// A tar's writer ends it with a block of zeros, which libarchive consumes:
// where none followed the last member's data, the archive was cut.
class TarEnd {
public:
	void header(archive *a, archive_entry *entry)
	{
		if (archive_entry_sparse_count(entry) > 0 ||
		    archive_entry_size_is_set(entry) == 0) {
			known_ = false;
			return;
		}
		constexpr la_int64_t Block = 512;
		const la_int64_t size = archive_entry_size(entry);
		dataEnd_ = archive_filter_bytes(a, 0) + (size + Block - 1) / Block * Block;
	}
	[[nodiscard]] bool cut(archive *a) const
	{
		return known_ && archive_filter_bytes(a, 0) < dataEnd_ + 512;
	}

private:
	la_int64_t dataEnd_ = 0;
	bool known_ = true;
};

// The number of entries that a zip's closing directory announces, or All
// where it has none to be found. libarchive finds the directory by
// searching forward from where the closing record puts it, and one whose
// first entry is damaged it passes over to the closing record: the
// archive then holds nothing, without a word. Without a zip64 record the
// count has 16 bits, and writers that count past 65,535 without one keep
// the count's low 16 bits: wraps says so.
struct ZipCount {
	std::size_t entries = All;
	bool wraps = false;

	[[nodiscard]] bool agrees(std::size_t read) const
	{
		return entries == All || (wraps ? read % 65536 == entries : read == entries);
	}
};

ZipCount zipEntries(int fd)
{
	sys::Info info;
	if (sys::infoOf(fd, info) != 0 || info.type != sys::Type::File || info.size < 22) {
		return {};
	}
	// The closing record is 22 bytes and a comment of up to 65,535.
	const std::uint64_t span = std::min<std::uint64_t>(info.size, 22 + 65535 + 20);
	std::vector<unsigned char> tail(static_cast<std::size_t>(span));
	const std::uint64_t from = info.size - span;
	if (sys::readAt(fd, tail.data(), tail.size(), from) != static_cast<long long>(span)) {
		return {};
	}
	for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
		const unsigned char *p = tail.data() + at;
		if (std::memcmp(p, "PK\5\6", 4) != 0 || at + 22 + le(p + 20, 2) != tail.size()) {
			continue;
		}
		const std::uint64_t entries = le(p + 10, 2);
		if (entries != 0xffffU) {
			return {static_cast<std::size_t>(entries), true};
		}
		// Zip64: the count is in a record that a locator just before
		// this one points to.
		if (at < 20 || std::memcmp(p - 20, "PK\6\7", 4) != 0) {
			return {};
		}
		std::array<unsigned char, 40> record{};
		const std::uint64_t where = le(p - 20 + 8, 8);
		if (sys::readAt(fd, record.data(), record.size(), where) !=
			    static_cast<long long>(record.size()) ||
		    std::memcmp(record.data(), "PK\6\6", 4) != 0) {
			return {};
		}
		return {static_cast<std::size_t>(le(record.data() + 32, 8)), false};
	}
	return {};
}

Member failed(std::string name, std::string reason)
{
	Member member;
	member.name = std::move(name);
	member.reason = std::move(reason);
	return member;
}

// Reads the first 32 bytes of the member in hand. Returns false where the
// reading failed, with libarchive's reason; a warning is kept, and the
// reading goes on.
bool readMember(archive *a, Head &head, std::size_t &reached, Member &member, bool &fatal)
{
	reached = 0;
	int retries = 0;
	while (reached < head.size()) {
		const la_ssize_t n =
			archive_read_data(a, head.data() + reached, head.size() - reached);
		if (n == 0) {
			break;
		}
		if (n > 0) {
			reached += static_cast<std::size_t>(n);
			continue;
		}
		if (n == ARCHIVE_WARN) {
			member.warning = archiveError(a);
			continue;
		}
		if (n == ARCHIVE_RETRY && ++retries < Retries) {
			continue;
		}
		member.reason = archiveError(a);
		fatal = n == ARCHIVE_FATAL || n == ARCHIVE_RETRY;
		return false;
	}
	return true;
}

// Under --verify, the member in hand read whole, for its first 32 bytes
// and its sums; libarchive checks its CRC-32 at its end (zip and 7z), and
// a mismatch is the member's failure: it is damaged, and not judged.
bool readWhole(archive *a, Head &head, std::size_t &reached, Member &member, bool &fatal)
{
	reached = 0;
	Summer summer;
	std::vector<unsigned char> block(WholeBlock);
	int retries = 0;
	for (;;) {
		const la_ssize_t n = archive_read_data(a, block.data(), block.size());
		if (n == 0) {
			break;
		}
		if (n > 0) {
			const auto got = static_cast<std::size_t>(n);
			const std::size_t take = std::min(got, head.size() - reached);
			std::copy_n(block.data(), take, head.data() + reached);
			reached += take;
			summer.add(block.data(), got);
			continue;
		}
		if (n == ARCHIVE_RETRY && ++retries < Retries) {
			continue;
		}
		// libarchive says "ZIP bad CRC: ..." and "7-Zip bad CRC: ...",
		// the latter as a warning.
		const std::string text = archiveError(a);
		member.reason =
			text.find("CRC") != std::string::npos ? "damaged: CRC mismatch" : text;
		fatal = n == ARCHIVE_FATAL || n == ARCHIVE_RETRY;
		return false;
	}
	member.sums = summer.sums();
	return true;
}

// Each member whose name is an image's, from its own first 32 bytes; the
// rest of a member is skipped, which zip does by seeking. Return codes are
// taken as bsdtar takes them: ARCHIVE_WARN is said and the member still
// judged, ARCHIVE_FAILED loses that member, ARCHIVE_FATAL the rest.
//
// With whole, every member before the last image is read through, not
// passed over: see judgeArchive. Returns false where a 7z member's data
// could not be read.
bool readArchive(Task &task, const Options &options, int fd, bool retryable,
		 const Whole &whole = {})
{
	Reader a;
	archive_entry *entry = nullptr;
	int r = start(a, fd, &entry, whole);
	const Plan7z plan = plan7z(a, fd, &entry, r, options, whole);
	const std::size_t last = plan.last;
	// Should a fresh reading fail, the archive is read again as before.
	const bool apart = plan.apart && retryable;
	Positioned where;
	where.fd = fd;
	if (apart) {
		sys::Info info;
		where.size = sys::infoOf(fd, info) == 0 ? static_cast<la_int64_t>(info.size) : 0;
	}
	bool read = true;
	Heads heads;
	TarEnd tarEnd;
	std::size_t entries = 0;
	std::size_t kept = 0;
	std::size_t failures = 0;
	const auto add = [&task, &kept, &failures](Member member) {
		if (member.outcome == Outcome::Failed && ++failures > MaxFailures) {
			task.members.push_back(failed("", "more than " +
								  std::to_string(MaxFailures) +
								  " failures: the rest not read"));
			return false;
		}
		kept += member.name.size() + member.reason.size() + member.warning.size() +
			sizeof(Member);
		task.members.push_back(std::move(member));
		return kept <= RecordBytes;
	};
	// Where a member's reading ends the reading itself (ARCHIVE_FATAL), a
	// zip's directory still leads to the members after it: a fresh reading
	// passes over those before, which costs no decoding, and goes on.
	bool resumed = false;
	for (std::size_t index = 0;; ++index) {
		// Past the last image nothing more is read: moving on would
		// decode the rest of the member just read.
		if (resumed) {
			resumed = false;
		} else if (index > 0) {
			if (last != All && index > last) {
				break;
			}
			r = nextHeader(a.get(), &entry);
		}
		if (r == ARCHIVE_EOF) {
			if (!a) {
				break;
			}
			if (isTar(a.get()) && tarEnd.cut(a.get())) {
				add(failed("", "cut short: no end-of-archive block after its last "
					       "member"));
			}
			if (isZip(a.get())) {
				const ZipCount announced = zipEntries(fd);
				if (!announced.agrees(entries)) {
					add(failed("",
						   "damaged directory: " + std::to_string(entries) +
							   " of its " +
							   std::to_string(announced.entries) +
							   " entries read"));
				}
			}
			break;
		}
		if (r < ARCHIVE_WARN) {
			// ARCHIVE_FAILED: this entry is lost, the next may be read.
			if (add(failed("", a ? archiveError(a.get()) : "out of memory")) &&
			    r == ARCHIVE_FAILED) {
				continue;
			}
			break;
		}
		++entries;
		std::string warning = r == ARCHIVE_WARN ? archiveError(a.get()) : "";
		if (isTar(a.get())) {
			tarEnd.header(a.get(), entry);
		}
		if (nameLost(entry)) {
			if (!add(failed("", archiveError(a.get())))) {
				break;
			}
			continue;
		}
		const bool image = isImageMember(entry, options);
		if (whole.bytes != nullptr && !image && isFileEntry(entry)) {
			std::array<char, 16384> scratch{};
			la_ssize_t n = 0;
			while ((n = archive_read_data(a.get(), scratch.data(), scratch.size())) >
			       0) {
			}
			if (n < 0) {
				add(failed("", archiveError(a.get())));
				break;
			}
			continue;
		}
		// A warning on a member not named as an image may have cost it
		// its name (a damaged pax header leaves the ustar one, cut at 100
		// bytes): whether it was an image cannot be known.
		if (!image && !warning.empty() &&
		    !add(failed("", std::string(sys::memberName(entry)) + ": " + warning))) {
			break;
		}
		// Every file of a tar is read for its head, which costs little
		// more, since the reading goes through it: a hard link may name
		// it.
		if (!image && !(isTar(a.get()) && isFileEntry(entry))) {
			continue;
		}
		Member member = failed(sys::memberName(entry), "");
		member.warning = warning;
		const char *target = sys::linkTarget(entry);
		if (image && archive_entry_is_encrypted(entry) != 0) {
			member.reason = "encrypted";
		} else if (target != nullptr && archive_entry_size(entry) == 0) {
			heads.find(target, member.outcome, member.reason);
		} else {
			Head head{};
			std::size_t reached = 0;
			bool fatal = false;
			const bool full = image && options.verify;
			// Apart, the listing's own reading reads no member but the
			// last: each of the others would be decoded to its end.
			Reader fresh;
			archive *from = apart && index != last
						? reach(fresh, where, index, member.name)
						: a.get();
			if (from != nullptr &&
			    (full ? readWhole(from, head, reached, member, fatal)
				  : readMember(from, head, reached, member, fatal))) {
				member.outcome = verdict(head, reached);
				heads.keep(member.name, head, reached);
			} else if (isSevenZip(a.get()) && retryable && whole.bytes == nullptr) {
				read = false;
				break;
			} else if (fatal) {
				// The archive's failure, at the member where it came.
				if (!add(failed((image ? member.name : ""),
						image ? member.reason
						      : member.name + ": " + member.reason)) ||
				    !isZip(a.get()) || sys::seekStart(fd) != 0) {
					break;
				}
				r = start(a, fd, &entry, whole);
				for (std::size_t i = 0; i < index + 1 && r >= ARCHIVE_WARN; ++i) {
					r = nextHeader(a.get(), &entry);
				}
				resumed = true;
				continue;
			}
		}
		if (image && !add(member)) {
			if (failures <= MaxFailures) {
				add(failed("", "more than " + std::to_string(RecordBytes >> 20U) +
						       " MiB of member names: the rest not read"));
			}
			break;
		}
	}
	return read;
}

void judgeArchive(Task &task, const Options &options)
{
	sys::readNamesInUtf8();
	const int fd = openTask(task, options);
	if (fd < 0) {
		// The archive's own failure: what it holds is not known.
		task.members.push_back(failed("", std::strerror(errno)));
		return;
	}
	// libarchive 3.7.4 fails two readings of 7z members that 7-Zip
	// reads: a PPMd member whose packed data goes beyond what one read of
	// the file brought in ("Truncated 7z file data", since its decoder
	// then looks for the next byte at the stream's offset from where the
	// reading now stands), and, in a solid block, a member whose data is
	// the first read after members passed over whose sizes add up to a
	// multiple of 65,536 bytes ("Truncated 7-Zip file body"). Neither
	// comes about with the whole archive in memory and the members before
	// read through, which costs what decoding them costs: so an archive
	// whose reading failed so is read again that way, and its own failure
	// is then said.
	sys::Info info;
	const bool mappable =
		sys::infoOf(fd, info) == 0 && info.type == sys::Type::File && info.size > 0;
	if (!readArchive(task, options, fd, mappable)) {
		task.members.clear();
		const sys::Mapped map(fd, static_cast<std::size_t>(info.size));
		if (map.bytes() == nullptr) {
			task.members.push_back(failed("", std::strerror(map.error())));
		} else {
			const Whole whole{map.bytes(), static_cast<std::size_t>(info.size)};
			readArchive(task, options, fd, false, whole);
		}
	}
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
