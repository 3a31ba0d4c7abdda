#include "sevenzip_reading.h"

#include "member_reader.h"
#include "sevenzip.h"
#include "system.h"

#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace scan {

bool isSevenZip(archive *a)
{
	return archive_format(a) == ARCHIVE_FORMAT_7ZIP;
}

namespace {

// A fresh reading for each image passes over every member before it in the
// archive's listing: past this many member listings in all, an archive is
// read in one go, as a solid one is.
constexpr std::size_t ListingBudget = std::size_t{1} << 22U;

// The images' names kept from a listing, to name those a reading never
// reaches: no more than this many bytes of them.
constexpr std::size_t ListedNames = std::size_t{16} << 20U;

// Headers decoded in all by readings apart, past one reading's: a fixed
// budget (some tenths of a second of decoding), or this multiple of the
// archive's size, which reading it in order costs at least.
constexpr std::uint64_t ApartHeaderBudget = std::uint64_t{64} << 20U;
constexpr std::uint64_t ApartSizeMultiple = 8;

struct Listing {
	std::size_t last = AllMembers;
	std::size_t members = 0;
	std::size_t images = 0;
	std::vector<std::pair<std::size_t, std::string>> names;
	std::size_t nameBytes = 0;
	// A symbolic link's target is its data, which libarchive reads as it
	// lists it: past one, passing over a member decodes it.
	bool link = false;
};

// The members' headers to the end, r the return of the one that ended it.
Listing list(archive *a, archive_entry **entry, int &r, const Options &options)
{
	Listing listing;
	for (; r == ARCHIVE_OK || r == ARCHIVE_WARN; ++listing.members) {
		if (isImageMember(*entry, options) || nameLost(*entry)) {
			listing.last = listing.members;
			++listing.images;
			const char *name = sys::memberName(*entry);
			const std::string named = name != nullptr ? name : "";
			listing.nameBytes += named.size() + sizeof(listing.names[0]);
			if (listing.nameBytes <= ListedNames) {
				listing.names.emplace_back(listing.members, named);
			}
		}
		listing.link = listing.link || archive_entry_filetype(*entry) == AE_IFLNK;
		r = nextHeader(a, entry);
	}
	return listing;
}

// The one place where the reading of a listed 7z archive is chosen.
SevenZipReading choose(const Listing &listing, const Source &source, const Options &options,
		       bool mappable, const SevenZipLayout &layout, std::uint64_t size)
{
	if (source.inMemory()) {
		return SevenZipReading::FromMemory;
	}
	// Should a fresh reading fail, the archive is read again from memory.
	const bool apart = mappable && listing.images > 1 && !listing.link && !options.verify &&
			   listing.members <= ListingBudget / listing.images && layout.notSolid() &&
			   sevenZipMemory(layout) <= ArchiveMemory / 2 &&
			   apartAffordable(layout.headerBytes, listing.images, size);
	return apart ? SevenZipReading::Apart : SevenZipReading::InOrder;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): three sizes, each named in the header
bool apartAffordable(std::uint64_t headerBytes, std::size_t images, std::uint64_t archiveSize)
{
	if (images <= 1 || headerBytes == 0) {
		return true;
	}
	const std::uint64_t bySize = archiveSize > UINT64_MAX / ApartSizeMultiple
					     ? UINT64_MAX
					     : archiveSize * ApartSizeMultiple;
	const std::uint64_t budget = std::max(ApartHeaderBudget, bySize);
	return headerBytes <= budget / (images - 1);
}

namespace {

// The archive's bytes for the header's reader, from a file or memory.
class SourceBytes final : public ByteSource {
public:
	SourceBytes(const Bytes &bytes, std::uint64_t size) : bytes_(bytes), size_(size)
	{
	}
	[[nodiscard]] std::uint64_t size() const override
	{
		return size_;
	}
	[[nodiscard]] bool read(std::uint64_t at, unsigned char *out, std::size_t n) const override
	{
		return bytes_.readAt(out, n, at);
	}

private:
	const Bytes &bytes_;
	std::uint64_t size_;
};

} // namespace

Claim7z claim7z(const Source &source)
{
	Claim7z claim;
	const std::unique_ptr<Bytes> bytes = source.at();
	std::uint64_t size = 0;
	std::array<unsigned char, 6> signature{};
	if (!bytes->size(size) || size < signature.size() ||
	    !bytes->readAt(signature.data(), signature.size(), 0) ||
	    std::memcmp(signature.data(), "7z\xbc\xaf\x27\x1c", signature.size()) != 0) {
		return claim;
	}
	claim.sevenZip = true;
	claim.size = size;
	const SourceBytes archive(*bytes, size);
	claim.layout = readSevenZipLayout(archive);
	// libarchive checks no version, and no CRC before it has read the
	// header, and reads one that goes past the end as far as it goes:
	// so is it read here for its counts, where it was not read to its
	// end for that.
	const SevenZipStop stop = claim.layout.stop;
	const SevenZipLayout lenient = stop != SevenZipStop::None && stop != SevenZipStop::Counts
					       ? readSevenZipLayout(archive, true)
					       : claim.layout;
	if (claim.layout.stop == SevenZipStop::Counts || lenient.stop == SevenZipStop::Counts) {
		claim.refusal = "damaged 7z header: it counts more streams, folders or files than "
				"its bytes could hold";
		return claim;
	}
	if (claim.layout.stop != SevenZipStop::None) {
		// Not read to its end: whatever libarchive makes of it may
		// take the most that one archive may.
		claim.memory = ArchiveMemory;
		return claim;
	}
	claim.memory = sevenZipMemory(claim.layout);
	if (claim.memory > ArchiveMemory) {
		claim.refusal = "its 7z header lists more than " +
				std::to_string(ArchiveMemory >> 20U) +
				" MiB of memory could hold while it is read";
	}
	return claim;
}

Plan7z plan7z(Reader &a, const Source &source, archive_entry **entry, int &r,
	      const Options &options, bool mappable, const SevenZipLayout &layout)
{
	Plan7z plan;
	std::uint64_t size = 0;
	if (r < ARCHIVE_WARN || !isSevenZip(a.get()) || !source.at()->size(size)) {
		return plan;
	}
	const Listing listing = list(a.get(), entry, r, options);
	// A listing that fails is read again in full, to say where it failed;
	// one that found no image leaves nothing to read (r is ARCHIVE_EOF).
	if (r == ARCHIVE_EOF && listing.last == AllMembers) {
		return plan;
	}
	plan.last = r == ARCHIVE_EOF ? listing.last : AllMembers;
	// Where the file cannot be read from its start again, the reading
	// that follows says so.
	static_cast<void>(source.rewind());
	r = start(a, source, entry);
	plan.images = listing.names;
	plan.notSolid = layout.notSolid();
	if (plan.last != AllMembers) {
		plan.reading = choose(listing, source, options, mappable, layout, size);
	} else if (source.inMemory()) {
		plan.reading = SevenZipReading::FromMemory;
	}
	return plan;
}

namespace {

la_ssize_t positionedRead(archive *a, void *data, const void **buffer)
{
	auto *p = static_cast<Positioned *>(data);
	std::size_t n = 0;
	if (const int error = sys::readAt(p->fd, p->block.data(), p->block.size(),
					  static_cast<std::uint64_t>(p->at), n);
	    error != 0) {
		archive_set_error(a, error, "Error reading the archive");
		return ARCHIVE_FATAL;
	}
	p->at += static_cast<la_int64_t>(n);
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

} // namespace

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
	    archive_read_open1(a.get()) < ARCHIVE_WARN) {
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

} // namespace scan
