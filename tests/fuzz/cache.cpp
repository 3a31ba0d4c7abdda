// The cache file's reader, from any bytes: what it takes for a whole cache
// is written back byte for byte, and anything else leaves no record. Each
// input is read as it is, and again with its CRC-32 made right, so that the
// records' own bounds are reached by bytes the checksum would turn away.
#include "scan/cache.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void readBack(const unsigned char *data, std::size_t size)
{
	std::vector<scan::Judged> records;
	if (!scan::decodeCache(data, size, records)) {
		if (!records.empty()) {
			std::abort();
		}
		return;
	}
	const std::string again = scan::encodeCache(records);
	if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
		std::abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	readBack(data, size);
	if (size < 4) {
		return 0;
	}
	std::string sealed(reinterpret_cast<const char *>(data), size);
	const uLong crc = crc32(crc32(0, nullptr, 0), data, static_cast<uInt>(size - 4));
	for (unsigned i = 0; i < 4; ++i) {
		sealed[size - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xffU);
	}
	readBack(reinterpret_cast<const unsigned char *>(sealed.data()), sealed.size());
	return 0;
}
