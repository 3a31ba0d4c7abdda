// The 7z header reader on any bytes: whatever they claim, it must stop
// within its bounds, and count no more files with data than files.
//
// A mutation of the header almost never keeps its CRCs right, which would
// leave the reader stopping at them: so each input is read as it is, then
// again with the start header's CRC and the next header's written in.
#include "scan/bytes.h"
#include "scan/sevenzip.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <zlib.h>

namespace {

std::uint32_t crc(const unsigned char *bytes, std::uint64_t n)
{
	return static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(n)));
}

void put(unsigned char *at, std::uint32_t n)
{
	for (unsigned i = 0; i < 4; ++i) {
		at[i] = static_cast<unsigned char>(n >> (8U * i));
	}
}

void read(const std::vector<unsigned char> &bytes)
{
	const scan::MemorySource archive(bytes.data(), bytes.size());
	const scan::SevenZipLayout layout = scan::readSevenZipLayout(archive);
	if (layout.stop == scan::SevenZipStop::None && layout.streams > layout.files) {
		std::abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::vector<unsigned char> bytes(data, data + size);
	read(bytes);
	if (size < 32) {
		return 0;
	}
	const std::uint64_t offset = scan::le(bytes.data() + 12, 8);
	const std::uint64_t length = scan::le(bytes.data() + 20, 8);
	if (offset <= size - 32 && length <= size - 32 - offset) {
		put(bytes.data() + 28, crc(bytes.data() + 32 + offset, length));
	}
	put(bytes.data() + 8, crc(bytes.data() + 12, 20));
	read(bytes);
	return 0;
}
