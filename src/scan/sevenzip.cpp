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
#include <string>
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

constexpr std::size_t SignatureHeader = 32;

// The coders of a header that 7-Zip compresses, by their IDs.
constexpr std::uint64_t Lzma = 0x030101;
constexpr std::uint64_t Lzma2 = 0x21;

// The property IDs of the header that matter here.
enum Id : std::uint8_t {
	End = 0x00,
	Header = 0x01,
	ArchiveProperties = 0x02,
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

// Reads the header's bytes in order; every read checks that they are
// there, and a failed one leaves the rest failed too.
class Bytes {
public:
	explicit Bytes(const std::vector<unsigned char> &bytes) : bytes_(bytes)
	{
	}

	bool byte(std::uint8_t &b)
	{
		if (at_ >= bytes_.size()) {
			return false;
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
	bool skip(std::uint64_t n)
	{
		if (n > bytes_.size() - at_) {
			return false;
		}
		at_ += static_cast<std::size_t>(n);
		return true;
	}
	bool take(std::uint64_t n, std::string &out)
	{
		if (n > bytes_.size() - at_) {
			return false;
		}
		out.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
			   bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
		at_ += static_cast<std::size_t>(n);
		return true;
	}
	// A count of things of at least one byte each, which cannot be more
	// than the bytes left.
	bool count(std::uint64_t &n)
	{
		return number(n) && n <= bytes_.size() - at_;
	}
	[[nodiscard]] std::size_t at() const
	{
		return at_;
	}

private:
	const std::vector<unsigned char> &bytes_;
	std::size_t at_ = 0;
};

// The first folder in full, for an encoded header's; of the others, only
// what it takes to read on.
struct Folder {
	// Its coder where it has one, of one stream in and one out.
	bool simple = false;
	std::string method;
	std::string properties;
	std::uint64_t outStreams = 0;
	std::uint64_t unpackSize = 0;
	bool crcKnown = false;
	std::uint32_t crc = 0;
};

struct Streams {
	std::uint64_t packPos = 0;
	std::uint64_t packStreams = 0;
	std::uint64_t firstPackSize = 0;
	Folder first;
	// Of each folder, its coders' output streams (at most 16).
	std::vector<std::uint8_t> outStreams;
	// No folder holds more than one file.
	bool notSolid = true;
};

// A list of CRCs, each there or not; calls known(i, crc) for each one
// there.
template <typename Known> bool digests(Bytes &in, std::uint64_t n, Known known)
{
	std::uint8_t all = 0;
	if (!in.byte(all)) {
		return false;
	}
	std::vector<bool> defined(static_cast<std::size_t>(n), all != 0);
	if (all == 0) {
		std::uint8_t bits = 0;
		for (std::size_t i = 0; i < defined.size(); ++i) {
			if (i % 8 == 0 && !in.byte(bits)) {
				return false;
			}
			defined[i] = (bits & (0x80U >> (i % 8))) != 0;
		}
	}
	std::string value;
	for (std::size_t i = 0; i < defined.size(); ++i) {
		if (!defined[i]) {
			continue;
		}
		if (!in.take(4, value)) {
			return false;
		}
		known(i, static_cast<std::uint32_t>(
				 le(reinterpret_cast<const unsigned char *>(value.data()), 4)));
	}
	return true;
}

bool packInfo(Bytes &in, Streams &s)
{
	if (!in.number(s.packPos) || !in.count(s.packStreams)) {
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
		} else if (id != Crc ||
			   !digests(in, s.packStreams, [](std::size_t, std::uint32_t) {})) {
			return false;
		}
	}
	return id == End && sized;
}

bool folder(Bytes &in, Folder &f)
{
	std::uint64_t coders = 0;
	if (!in.number(coders) || coders == 0 || coders > CoderCap) {
		return false;
	}
	std::uint64_t ins = 0;
	for (std::uint64_t c = 0; c < coders; ++c) {
		std::uint8_t flags = 0;
		std::uint64_t in1 = 1;
		std::uint64_t out1 = 1;
		// 0x80: alternative methods, which no writer makes.
		if (!in.byte(flags) || (flags & 0x80U) != 0 || !in.take(flags & 0x0fU, f.method)) {
			return false;
		}
		if ((flags & 0x10U) != 0 &&
		    (!in.number(in1) || !in.number(out1) || in1 > CoderCap || out1 > CoderCap)) {
			return false;
		}
		std::uint64_t size = 0;
		f.properties.clear();
		if ((flags & 0x20U) != 0 && (!in.number(size) || !in.take(size, f.properties))) {
			return false;
		}
		ins += in1;
		f.outStreams += out1;
		f.simple = coders == 1 && in1 == 1 && out1 == 1;
	}
	if (f.outStreams == 0 || ins < f.outStreams) {
		return false;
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

bool unpackInfo(Bytes &in, Streams &s)
{
	std::uint8_t id = 0;
	std::uint8_t external = 0;
	std::uint64_t n = 0;
	if (!in.byte(id) || id != FolderId || !in.count(n) || !in.byte(external) || external != 0) {
		return false;
	}
	s.outStreams.resize(static_cast<std::size_t>(n));
	for (std::size_t i = 0; i < s.outStreams.size(); ++i) {
		Folder other;
		Folder &f = i == 0 ? s.first : other;
		if (!folder(in, f)) {
			return false;
		}
		s.outStreams[i] = static_cast<std::uint8_t>(f.outStreams);
	}
	if (!in.byte(id) || id != CodersUnpackSize) {
		return false;
	}
	for (std::size_t i = 0; i < s.outStreams.size(); ++i) {
		for (unsigned out = 0; out < s.outStreams[i]; ++out) {
			std::uint64_t size = 0;
			if (!in.number(size)) {
				return false;
			}
			if (i == 0) {
				s.first.unpackSize = size;
			}
		}
	}
	while (in.byte(id) && id != End) {
		if (id != Crc || !digests(in, n, [&s](std::size_t i, std::uint32_t value) {
			    if (i == 0) {
				    s.first.crcKnown = true;
				    s.first.crc = value;
			    }
		    })) {
			return false;
		}
	}
	return id == End;
}

// The streams, as far as the number of files in each folder: what comes
// after it (their sizes and CRCs) is libarchive's to read.
bool streams(Bytes &in, Streams &s)
{
	std::uint8_t id = 0;
	if (!in.byte(id)) {
		return false;
	}
	if (id == PackInfo) {
		if (!packInfo(in, s) || !in.byte(id)) {
			return false;
		}
	}
	if (id == UnpackInfo) {
		if (!unpackInfo(in, s) || !in.byte(id)) {
			return false;
		}
	}
	if (id == SubStreamsInfo) {
		if (!in.byte(id)) {
			return false;
		}
		if (id == NumUnpackStream) {
			for (std::size_t i = 0; i < s.outStreams.size(); ++i) {
				std::uint64_t files = 0;
				if (!in.number(files)) {
					return false;
				}
				s.notSolid = s.notSolid && files <= 1;
			}
			return true;
		}
		return id == Size || id == Crc || id == End;
	}
	return id == End;
}

bool readAt(int fd, std::uint64_t at, std::vector<unsigned char> &bytes)
{
	for (std::size_t done = 0; done < bytes.size();) {
		const long long n =
			sys::readAt(fd, bytes.data() + done, bytes.size() - done, at + done);
		if (n <= 0) {
			return false;
		}
		done += static_cast<std::size_t>(n);
	}
	return true;
}

// The header that an encoded one stands for: packed by LZMA or LZMA2 alone,
// as 7-Zip packs it. Encrypted ones, and any other coder, are not read.
bool decode(int fd, const Streams &s, std::uint64_t fileSize, std::vector<unsigned char> &out)
{
	if (s.packStreams != 1 || s.outStreams.size() != 1 || !s.first.simple) {
		return false;
	}
	const Folder &f = s.first;
	const std::uint64_t packed = s.firstPackSize;
	if (packed > HeaderCap || f.unpackSize > HeaderCap || f.unpackSize == 0 ||
	    s.packPos > fileSize || packed > fileSize - s.packPos - SignatureHeader) {
		return false;
	}
	lzma_filter filter{};
	std::uint64_t method = 0;
	for (const char c : f.method) {
		method = method << 8U | static_cast<unsigned char>(c);
	}
	if (method == Lzma) {
		filter.id = LZMA_FILTER_LZMA1;
	} else if (method == Lzma2) {
		filter.id = LZMA_FILTER_LZMA2;
	} else {
		return false;
	}
	if (lzma_properties_decode(&filter, nullptr,
				   reinterpret_cast<const std::uint8_t *>(f.properties.data()),
				   f.properties.size()) != LZMA_OK) {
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
	std::vector<unsigned char> in(static_cast<std::size_t>(packed));
	out.assign(static_cast<std::size_t>(f.unpackSize), 0);
	bool decoded = readAt(fd, SignatureHeader + s.packPos, in);
	if (decoded) {
		stream.next_in = in.data();
		stream.avail_in = in.size();
		stream.next_out = out.data();
		stream.avail_out = out.size();
		const lzma_ret r = lzma_code(&stream, LZMA_RUN);
		decoded = (r == LZMA_OK || r == LZMA_STREAM_END) && stream.avail_out == 0;
	}
	lzma_end(&stream);
	return decoded && (!f.crcKnown || crc(out.data(), out.size()) == f.crc);
}

} // namespace

bool sevenZipNotSolid(int fd)
{
	sys::Info info;
	std::vector<unsigned char> start(SignatureHeader);
	if (sys::infoOf(fd, info) != 0 || info.type != sys::Type::File || !readAt(fd, 0, start) ||
	    std::memcmp(start.data(), "7z\xbc\xaf\x27\x1c", 6) != 0 || start[6] != 0 ||
	    crc(start.data() + 12, 20) != le(start.data() + 8, 4)) {
		return false;
	}
	const std::uint64_t fileSize = info.size;
	const std::uint64_t offset = le(start.data() + 12, 8);
	const std::uint64_t size = le(start.data() + 20, 8);
	if (size == 0 || size > HeaderCap || offset > fileSize - SignatureHeader ||
	    size > fileSize - SignatureHeader - offset) {
		return false;
	}
	std::vector<unsigned char> header(static_cast<std::size_t>(size));
	if (!readAt(fd, SignatureHeader + offset, header) ||
	    crc(header.data(), header.size()) != le(start.data() + 28, 4)) {
		return false;
	}
	if (header[0] == EncodedHeader) {
		Bytes in(header);
		Streams encoded;
		std::uint8_t id = 0;
		std::vector<unsigned char> decoded;
		if (!in.byte(id) || !streams(in, encoded) ||
		    !decode(fd, encoded, fileSize, decoded)) {
			return false;
		}
		header.swap(decoded);
	}
	Bytes in(header);
	std::uint8_t id = 0;
	if (!in.byte(id) || id != Header || !in.byte(id)) {
		return false;
	}
	if (id == ArchiveProperties) {
		std::uint8_t type = 0;
		std::uint64_t n = 0;
		while (in.byte(type) && type != End) {
			if (!in.number(n) || !in.skip(n)) {
				return false;
			}
		}
		if (type != End || !in.byte(id)) {
			return false;
		}
	}
	if (id != MainStreamsInfo) {
		// No streams: nothing is compressed, solid or not. Anything else
		// (additional streams) is not read here.
		return id == End || id == FilesInfo;
	}
	Streams main;
	if (!streams(in, main)) {
		return false;
	}
	return main.notSolid;
}

} // namespace scan
