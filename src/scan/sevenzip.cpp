// The 7z header read far enough to tell a solid archive from one whose
// files are each compressed on their own. libarchive reads the members
// either way; this only chooses how: a file alone in its folder is reached
// by a fresh reading that seeks to it, where in a solid folder every file
// before it would be decoded again for each one.
#include "sevenzip.h"
#include "bytes.h"
#include "system.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <lzma.h>
#include <zlib.h>

namespace scan {
namespace {

// What is read and decoded of a header is bounded, whatever it announces:
// 16 MiB holds the header of some 200,000 files. Past it, the archive is
// read as a solid one is.
constexpr std::uint64_t HeaderCap = std::uint64_t{16} << 20U;
// Coders in a folder, as libarchive reads them, and streams of a coder.
constexpr std::uint64_t CoderCap = 4;
// Decoded header, grown by at least this much at a time as it comes: what
// is held is what the packed bytes gave, not what the header claimed.
constexpr std::size_t DecodeStep = std::size_t{64} << 10U;

constexpr std::size_t SignatureHeader = 32;

// The coders of a header that 7-Zip compresses, by their IDs, and the
// cipher of one it encrypts.
constexpr std::uint64_t Lzma = 0x030101;
constexpr std::uint64_t Lzma2 = 0x21;
constexpr std::uint64_t Aes = 0x06f10701;
constexpr std::uint64_t UnknownMethod = ~std::uint64_t{0};

// The property IDs of the header that matter here.
enum Id : std::uint8_t {
	End = 0x00,
	Header = 0x01,
	ArchiveProperties = 0x02,
	AdditionalStreamsInfo = 0x03,
	MainStreamsInfo = 0x04,
	FilesInfo = 0x05,
	PackInfo = 0x06,
	UnpackInfo = 0x07,
	SubStreamsInfo = 0x08,
	Size = 0x09,
	Crc = 0x0a,
	FolderId = 0x0b,
	CodersUnpackSize = 0x0c,
	NumUnpackStream = 0x0d,
	EncodedHeader = 0x17,
};

std::uint32_t crc(const unsigned char *bytes, std::size_t n)
{
	return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(n)));
}

// Reads the header's bytes in order. Every read checks that they are
// there; the first that fails says why, and leaves the rest failed too.
class Bytes {
public:
	Bytes(const unsigned char *bytes, std::size_t size) : bytes_(bytes), size_(size)
	{
	}

	bool fail(SevenZipStop why)
	{
		if (stop_ == SevenZipStop::None) {
			stop_ = why;
		}
		at_ = size_;
		return false;
	}
	bool byte(std::uint8_t &b)
	{
		if (stop_ != SevenZipStop::None || at_ >= size_) {
			return fail(SevenZipStop::Damaged);
		}
		b = bytes_[at_++];
		return true;
	}
	// 7z's numbers: as many leading one bits in the first byte as bytes
	// follow, the rest of the first byte the highest part.
	bool number(std::uint64_t &n)
	{
		std::uint8_t first = 0;
		if (!byte(first)) {
			return false;
		}
		n = 0;
		unsigned mask = 0x80U;
		for (unsigned i = 0; i < 8; ++i, mask >>= 1U) {
			if ((first & mask) == 0) {
				n |= std::uint64_t{first & (mask - 1U)} << (8U * i);
				return true;
			}
			std::uint8_t next = 0;
			if (!byte(next)) {
				return false;
			}
			n |= std::uint64_t{next} << (8U * i);
		}
		return true;
	}
	// n bytes in place, or none.
	bool take(std::uint64_t n, const unsigned char *&out)
	{
		if (stop_ != SevenZipStop::None || n > left()) {
			return fail(SevenZipStop::Damaged);
		}
		out = bytes_ + at_;
		at_ += static_cast<std::size_t>(n);
		return true;
	}
	bool skip(std::uint64_t n)
	{
		const unsigned char *ignored = nullptr;
		return take(n, ignored);
	}
	// A count of things of at least `each` bytes apiece, which cannot be
	// more than the bytes left hold.
	bool count(std::uint64_t &n, std::uint64_t each)
	{
		return number(n) && (n <= left() / each || fail(SevenZipStop::Counts));
	}
	// An ID that must be the one expected.
	bool expect(std::uint8_t id)
	{
		std::uint8_t got = 0;
		return byte(got) && (got == id || fail(SevenZipStop::Damaged));
	}
	[[nodiscard]] std::size_t left() const
	{
		return size_ - at_;
	}
	[[nodiscard]] SevenZipStop stop() const
	{
		return stop_ == SevenZipStop::None ? SevenZipStop::Damaged : stop_;
	}

private:
	const unsigned char *bytes_;
	std::size_t size_;
	std::size_t at_ = 0;
	SevenZipStop stop_ = SevenZipStop::None;
};

// The first folder in full, for an encoded header's; of the others, only
// what it takes to read on.
struct Folder {
	// Its coder where it has one, of one stream in and one out.
	bool simple = false;
	bool encrypted = false;
	std::uint64_t method = UnknownMethod;
	const unsigned char *properties = nullptr;
	std::uint64_t propertiesSize = 0;
	std::uint64_t outStreams = 0;
	std::uint64_t unpackSize = 0;
	bool crcKnown = false;
	std::uint32_t crc = 0;
};

// Of each folder, its coders' output streams (at most 16) in the low bits
// and whether its CRC is known in the high one: one byte a folder, and no
// more folders than the header has bytes.
constexpr std::uint8_t FolderCrc = 0x80;

struct Streams {
	std::uint64_t packPos = 0;
	std::uint64_t packStreams = 0;
	std::uint64_t firstPackSize = 0;
	Folder first;
	std::vector<std::uint8_t> folders;
	std::uint64_t streams = 0;
	bool solid = false;
};

// The bits of a list of n things, each there or not, all there when the
// first byte says so; calls defined(i) for each one there, and counts them.
// Where bits are given, n is held to the bytes they take before any is
// read; where all are there, n is its caller's count, which the bytes held.
template <typename Defined>
bool bits(Bytes &in, std::uint64_t n, std::uint64_t &count, Defined defined)
{
	std::uint8_t all = 0;
	if (!in.byte(all)) {
		return false;
	}
	count = 0;
	if (all != 0) {
		count = n;
		for (std::uint64_t i = 0; i < n; ++i) {
			defined(i);
		}
		return true;
	}
	if (n / 8 + (n % 8 != 0 ? 1 : 0) > in.left()) {
		return in.fail(SevenZipStop::Counts);
	}
	std::uint8_t byte = 0;
	for (std::uint64_t i = 0; i < n; ++i) {
		if (i % 8 == 0 && !in.byte(byte)) {
			return false;
		}
		if ((byte & (0x80U >> (i % 8))) != 0) {
			++count;
			defined(i);
		}
	}
	return true;
}

// A list of n CRCs, each there or not; the first thing's, where it has one,
// into first.
template <typename Defined>
bool digests(Bytes &in, std::uint64_t n, Defined defined, std::uint32_t *first = nullptr)
{
	std::uint64_t count = 0;
	bool zeroth = false;
	if (!bits(in, n, count, [&](std::uint64_t i) {
		    zeroth = zeroth || i == 0;
		    defined(i);
	    })) {
		return false;
	}
	const unsigned char *values = nullptr;
	if (count > in.left() / 4) {
		return in.fail(SevenZipStop::Counts);
	}
	if (!in.take(4 * count, values)) {
		return false;
	}
	if (zeroth && first != nullptr) {
		*first = static_cast<std::uint32_t>(le(values, 4));
	}
	return true;
}

bool packInfo(Bytes &in, Streams &s)
{
	if (!in.number(s.packPos) || !in.count(s.packStreams, 1)) {
		return false;
	}
	bool sized = false;
	std::uint8_t id = 0;
	while (in.byte(id) && id != End) {
		if (id == Size) {
			for (std::uint64_t i = 0; i < s.packStreams; ++i) {
				std::uint64_t size = 0;
				if (!in.number(size)) {
					return false;
				}
				if (i == 0) {
					s.firstPackSize = size;
				}
			}
			sized = true;
		} else if (id != Crc || !digests(in, s.packStreams, [](std::uint64_t) {})) {
			return in.fail(SevenZipStop::Damaged);
		}
	}
	return id == End && (sized || in.fail(SevenZipStop::Damaged));
}

// One coder of a folder: its method, its streams, its properties.
bool coder(Bytes &in, Folder &f, std::uint64_t &ins, std::uint64_t &outs)
{
	std::uint8_t flags = 0;
	const unsigned char *id = nullptr;
	// 0x80: alternative methods, which no writer makes.
	if (!in.byte(flags) || (flags & 0x80U) != 0 || !in.take(flags & 0x0fU, id)) {
		return in.fail(SevenZipStop::Damaged);
	}
	const unsigned size = flags & 0x0fU;
	f.method = size <= 8 ? 0 : UnknownMethod;
	for (unsigned i = 0; i < size && size <= 8; ++i) {
		f.method = f.method << 8U | id[i];
	}
	f.encrypted = f.encrypted || f.method == Aes;
	ins = 1;
	outs = 1;
	if ((flags & 0x10U) != 0 && (!in.number(ins) || !in.number(outs))) {
		return false;
	}
	if (ins > CoderCap || outs > CoderCap) {
		return in.fail(SevenZipStop::Damaged);
	}
	f.properties = nullptr;
	f.propertiesSize = 0;
	return (flags & 0x20U) == 0 ||
	       (in.number(f.propertiesSize) && in.take(f.propertiesSize, f.properties));
}

bool folder(Bytes &in, Folder &f)
{
	std::uint64_t coders = 0;
	if (!in.number(coders)) {
		return false;
	}
	if (coders == 0 || coders > CoderCap) {
		return in.fail(SevenZipStop::Damaged);
	}
	std::uint64_t ins = 0;
	for (std::uint64_t c = 0; c < coders; ++c) {
		std::uint64_t in1 = 0;
		std::uint64_t out1 = 0;
		if (!coder(in, f, in1, out1)) {
			return false;
		}
		ins += in1;
		f.outStreams += out1;
		f.simple = coders == 1 && in1 == 1 && out1 == 1;
	}
	if (f.outStreams == 0 || ins < f.outStreams) {
		return in.fail(SevenZipStop::Damaged);
	}
	// A bind pair for each output stream but the last, and the packed
	// streams' indexes where there are several.
	const std::uint64_t bindPairs = f.outStreams - 1;
	const std::uint64_t packed = ins - bindPairs;
	const std::uint64_t indexes = 2 * bindPairs + (packed > 1 ? packed : 0);
	for (std::uint64_t i = 0; i < indexes; ++i) {
		std::uint64_t index = 0;
		if (!in.number(index)) {
			return false;
		}
	}
	return true;
}

// Each folder's unpacked sizes, one for each of its coders' output streams.
bool unpackSizes(Bytes &in, Streams &s)
{
	for (std::size_t i = 0; i < s.folders.size(); ++i) {
		for (unsigned out = 0; out < s.folders[i]; ++out) {
			std::uint64_t size = 0;
			if (!in.number(size)) {
				return false;
			}
			if (i == 0) {
				s.first.unpackSize = size;
			}
		}
	}
	return true;
}

bool unpackInfo(Bytes &in, Streams &s)
{
	std::uint64_t n = 0;
	// A folder takes two bytes at least: its count of coders, and the
	// flags of one.
	if (!in.expect(FolderId) || !in.count(n, 2) || !in.expect(0)) {
		return false;
	}
	s.folders.resize(static_cast<std::size_t>(n));
	for (std::size_t i = 0; i < s.folders.size(); ++i) {
		Folder other;
		Folder &f = i == 0 ? s.first : other;
		if (!folder(in, f)) {
			return false;
		}
		s.folders[i] = static_cast<std::uint8_t>(f.outStreams);
	}
	if (!in.expect(CodersUnpackSize) || !unpackSizes(in, s)) {
		return false;
	}
	std::uint8_t id = 0;
	while (in.byte(id) && id != End) {
		if (id != Crc || !digests(
					 in, n,
					 [&s](std::uint64_t i) {
						 s.folders[static_cast<std::size_t>(i)] |=
							 FolderCrc;
					 },
					 &s.first.crc)) {
			return in.fail(SevenZipStop::Damaged);
		}
		s.first.crcKnown = !s.folders.empty() && (s.folders[0] & FolderCrc) != 0;
	}
	// One file a folder, unless the substreams say otherwise.
	s.streams = s.folders.size();
	return id == End;
}

// What the substreams list after their counts of files: the sizes of all
// files but each folder's last, and the CRCs that the folders do not give.
struct Listed {
	std::uint64_t unsized = 0;
	std::uint64_t unknown = 0;
};

// The count of files in each folder, where the header gives one (one each
// where it does not).
bool fileCounts(Bytes &in, Streams &s, Listed &listed)
{
	listed = Listed{};
	s.streams = 0;
	for (const std::uint8_t f : s.folders) {
		std::uint64_t files = 0;
		if (!in.number(files)) {
			return false;
		}
		// Every file past a folder's first has its size among the
		// bytes left.
		if (files > 1 &&
		    (files - 1 > in.left() || listed.unsized + (files - 1) > in.left())) {
			return in.fail(SevenZipStop::Counts);
		}
		listed.unsized += files > 1 ? files - 1 : 0;
		s.streams += files;
		s.solid = s.solid || files > 1;
		listed.unknown += files == 1 && (f & FolderCrc) != 0 ? 0 : files;
	}
	return true;
}

// The files of each folder: how many, their sizes and their CRCs.
bool subStreamsInfo(Bytes &in, Streams &s)
{
	Listed listed;
	for (const std::uint8_t f : s.folders) {
		listed.unknown += (f & FolderCrc) != 0 ? 0 : 1;
	}
	std::uint8_t id = 0;
	if (!in.byte(id)) {
		return false;
	}
	if (id == NumUnpackStream && (!fileCounts(in, s, listed) || !in.byte(id))) {
		return false;
	}
	if (id == Size) {
		for (std::uint64_t i = 0; i < listed.unsized; ++i) {
			std::uint64_t size = 0;
			if (!in.number(size)) {
				return false;
			}
		}
		if (!in.byte(id)) {
			return false;
		}
	} else if (listed.unsized != 0) {
		return in.fail(SevenZipStop::Damaged);
	}
	if (id == Crc && (!digests(in, listed.unknown, [](std::uint64_t) {}) || !in.byte(id))) {
		return false;
	}
	return id == End || in.fail(SevenZipStop::Damaged);
}

// Pack, unpack and substreams info, each where it is, in that order.
bool streams(Bytes &in, Streams &s)
{
	std::uint8_t id = 0;
	if (!in.byte(id)) {
		return false;
	}
	if (id == PackInfo && (!packInfo(in, s) || !in.byte(id))) {
		return false;
	}
	if (id == UnpackInfo && (!unpackInfo(in, s) || !in.byte(id))) {
		return false;
	}
	if (id == SubStreamsInfo && (!subStreamsInfo(in, s) || !in.byte(id))) {
		return false;
	}
	return id == End || in.fail(SevenZipStop::Damaged);
}

// packed as the folder's LZMA or LZMA2 coder decodes it, to its unpacked
// size exactly.
bool decodeLzma(const Folder &f, const std::vector<unsigned char> &packed,
		std::vector<unsigned char> &out, bool asLibarchive)
{
	lzma_filter filter{};
	filter.id = f.method == Lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
	if (lzma_properties_decode(&filter, nullptr, f.properties,
				   static_cast<std::size_t>(f.propertiesSize)) != LZMA_OK) {
		return false;
	}
	// No match reaches further back than the header's own length: a
	// dictionary of that size is enough, whatever the one announced.
	auto *options = static_cast<lzma_options_lzma *>(filter.options);
	options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
		options->dict_size, std::max<std::uint64_t>(f.unpackSize, LZMA_DICT_SIZE_MIN)));
	std::array<lzma_filter, 2> chain = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
	lzma_stream stream = LZMA_STREAM_INIT;
	const lzma_ret ready = lzma_raw_decoder(&stream, chain.data());
	std::free(filter.options);
	if (ready != LZMA_OK) {
		return false;
	}
	const auto want = static_cast<std::size_t>(f.unpackSize);
	stream.next_in = packed.data();
	stream.avail_in = packed.size();
	lzma_ret r = LZMA_OK;
	out.clear();
	while (r == LZMA_OK && out.size() < want) {
		const std::size_t done = out.size();
		out.resize(done + std::min(want - done, std::max(done, DecodeStep)));
		stream.next_out = out.data() + done;
		stream.avail_out = out.size() - done;
		r = lzma_code(&stream, LZMA_RUN);
		out.resize(out.size() - stream.avail_out);
		// Short of the buffer with nothing more to read: the input ended.
		if (r == LZMA_OK && stream.avail_out != 0) {
			break;
		}
	}
	lzma_end(&stream);
	// libarchive parses what it has decoded as it goes, whatever follows.
	return asLibarchive || ((r == LZMA_OK || r == LZMA_STREAM_END) && out.size() == want);
}

// The header that an encoded one stands for: packed by LZMA or LZMA2 alone,
// as 7-Zip packs it, in bytes of the archive itself.
SevenZipStop decode(const ByteSource &archive, const Streams &s, std::vector<unsigned char> &out,
		    bool asLibarchive)
{
	const Folder &f = s.first;
	if (f.encrypted) {
		return SevenZipStop::EncryptedHeader;
	}
	if (s.packStreams != 1 || s.folders.size() != 1 || !f.simple ||
	    (f.method != Lzma && f.method != Lzma2)) {
		return SevenZipStop::HeaderCoder;
	}
	std::uint64_t packed = s.firstPackSize;
	if (packed > HeaderCap || f.unpackSize > HeaderCap) {
		return SevenZipStop::HeaderTooLarge;
	}
	const std::uint64_t room = archive.size() - SignatureHeader;
	if (asLibarchive && s.packPos <= room) {
		packed = std::min(packed, room - s.packPos);
	}
	if (f.unpackSize == 0 || s.packPos > room || packed > room - s.packPos) {
		return SevenZipStop::Damaged;
	}
	std::vector<unsigned char> in(static_cast<std::size_t>(packed));
	if (!archive.read(SignatureHeader + s.packPos, in.data(), in.size())) {
		return SevenZipStop::Damaged;
	}
	if (!decodeLzma(f, in, out, asLibarchive) ||
	    (!asLibarchive && f.crcKnown && crc(out.data(), out.size()) != f.crc)) {
		return SevenZipStop::HeaderUndecodable;
	}
	return SevenZipStop::None;
}

// The signature header: where the next header is, its size and CRC.
struct Start {
	std::uint64_t offset = 0;
	std::uint64_t size = 0;
	std::uint32_t crc = 0;
};

SevenZipStop start(const ByteSource &archive, Start &next, bool asLibarchive)
{
	std::array<unsigned char, SignatureHeader> bytes{};
	if (archive.size() < SignatureHeader || !archive.read(0, bytes.data(), bytes.size()) ||
	    std::memcmp(bytes.data(), "7z\xbc\xaf\x27\x1c", 6) != 0 ||
	    (!asLibarchive && bytes[6] != 0)) {
		return SevenZipStop::NotSevenZip;
	}
	if (!asLibarchive && crc(bytes.data() + 12, 20) != le(bytes.data() + 8, 4)) {
		return SevenZipStop::StartHeaderCrc;
	}
	next.offset = le(bytes.data() + 12, 8);
	next.size = le(bytes.data() + 20, 8);
	next.crc = static_cast<std::uint32_t>(le(bytes.data() + 28, 4));
	const std::uint64_t room = archive.size() - SignatureHeader;
	// libarchive reads a header that goes past the end as far as it
	// goes.
	if (asLibarchive && next.offset <= room) {
		next.size = std::min(next.size, room - next.offset);
	}
	if (next.offset > room || next.size > room - next.offset) {
		return SevenZipStop::HeaderOutside;
	}
	return next.size > HeaderCap ? SevenZipStop::HeaderTooLarge : SevenZipStop::None;
}

// Archive properties, each a type and its bytes, to pass over.
bool archiveProperties(Bytes &in)
{
	std::uint8_t type = 0;
	std::uint64_t n = 0;
	while (in.byte(type) && type != End) {
		if (!in.number(n) || !in.skip(n)) {
			return false;
		}
	}
	return type == End;
}

// The decoded header, from its first ID to the count of its files.
bool plainHeader(Bytes &in, SevenZipLayout &layout)
{
	std::uint8_t id = 0;
	if (!in.byte(id)) {
		return false;
	}
	if (id != Header) {
		return in.fail(id == EncodedHeader ? SevenZipStop::HeaderNested
						   : SevenZipStop::Damaged);
	}
	if (!in.byte(id) || (id == ArchiveProperties && (!archiveProperties(in) || !in.byte(id)))) {
		return false;
	}
	if (id == AdditionalStreamsInfo) {
		return in.fail(SevenZipStop::AdditionalStreams);
	}
	Streams main;
	if (id == MainStreamsInfo && (!streams(in, main) || !in.byte(id))) {
		return false;
	}
	layout.folders = main.folders.size();
	layout.streams = main.streams;
	layout.packStreams = main.packStreams;
	layout.solid = main.solid;
	if (id == FilesInfo && !in.number(layout.files)) {
		return false;
	}
	// A file without data is one bit of the list that says so: more of
	// them than the bytes left have bits is a claim libarchive would
	// make room for before it found the bytes missing.
	if (layout.files > layout.streams && (layout.files - layout.streams) / 8 > in.left()) {
		return in.fail(SevenZipStop::Counts);
	}
	// Each file with data is one of the files.
	if ((id != FilesInfo && id != End) || layout.streams > layout.files) {
		return in.fail(SevenZipStop::Damaged);
	}
	return true;
}

// The bytes of the header, decoded where they are encoded.
SevenZipStop headerBytes(const ByteSource &archive, const Start &next,
			 std::vector<unsigned char> &header, bool &encoded, bool asLibarchive)
{
	header.resize(static_cast<std::size_t>(next.size));
	if (!archive.read(SignatureHeader + next.offset, header.data(), header.size())) {
		return SevenZipStop::HeaderOutside;
	}
	if (!asLibarchive && crc(header.data(), header.size()) != next.crc) {
		return SevenZipStop::HeaderCrc;
	}
	encoded = header[0] == EncodedHeader;
	if (!encoded) {
		return SevenZipStop::None;
	}
	Bytes in(header.data() + 1, header.size() - 1);
	Streams packed;
	if (!streams(in, packed)) {
		return in.stop();
	}
	std::vector<unsigned char> decoded;
	const SevenZipStop stop = decode(archive, packed, decoded, asLibarchive);
	header.swap(decoded);
	return stop;
}

// The archive on a file, read where it is asked.
class FileSource final : public ByteSource {
public:
	FileSource(int fd, const sys::Info &info) : fd_(fd), size_(info.size)
	{
	}

	[[nodiscard]] std::uint64_t size() const override
	{
		return size_;
	}
	[[nodiscard]] bool read(std::uint64_t at, unsigned char *out, std::size_t n) const override
	{
		for (std::size_t done = 0; done < n;) {
			std::size_t got = 0;
			if (sys::readAt(fd_, out + done, n - done, at + done, got) != 0 ||
			    got == 0) {
				return false;
			}
			done += got;
		}
		return true;
	}

private:
	int fd_;
	std::uint64_t size_;
};

} // namespace

SevenZipLayout readSevenZipLayout(const ByteSource &archive, bool asLibarchive)
{
	SevenZipLayout layout;
	Start next;
	layout.stop = start(archive, next, asLibarchive);
	// An archive of no file has no header at all.
	if (layout.stop != SevenZipStop::None || next.size == 0) {
		return layout;
	}
	std::vector<unsigned char> header;
	layout.stop = headerBytes(archive, next, header, layout.encodedHeader, asLibarchive);
	if (layout.stop != SevenZipStop::None) {
		return layout;
	}
	layout.headerBytes = header.size();
	Bytes in(header.data(), header.size());
	if (!plainHeader(in, layout)) {
		layout.stop = in.stop();
	}
	return layout;
}

std::uint64_t sevenZipMemory(const SevenZipLayout &layout)
{
	// libarchive 3.7's records, rounded up: a pack stream's size,
	// position and CRC; a folder with its coders (at most 4), their
	// properties' pointers, bind pairs and unpacked sizes; a file with
	// data's size and CRC, twice while they are read; a file's entry and
	// the flags of each list of bits.
	constexpr std::uint64_t PackStream = 24;
	constexpr std::uint64_t Folder = 384;
	constexpr std::uint64_t Stream = 24;
	constexpr std::uint64_t File = 128;
	// Every count is held to the header's bytes, and the header to 16
	// MiB: none of these products can overflow.
	return layout.packStreams * PackStream + layout.folders * Folder + layout.streams * Stream +
	       layout.files * File + 2 * layout.headerBytes;
}

bool sevenZipNotSolid(int fd)
{
	sys::Info info;
	if (sys::infoOf(fd, info) != 0 || info.type != sys::Type::File) {
		return false;
	}
	const FileSource archive(fd, info);
	return readSevenZipLayout(archive).notSolid();
}

} // namespace scan
