// The cache file's reader, from any bytes: what it takes for a whole cache
// is written back byte for byte, and anything else leaves no record.
#include "scan/cache.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	std::vector<scan::Judged> records;
	if (!scan::decodeCache(data, size, records)) {
		if (!records.empty()) {
			std::abort();
		}
		return 0;
	}
	const std::string again = scan::encodeCache(records);
	if (again.size() != size || std::memcmp(again.data(), data, size) != 0) {
		std::abort();
	}
	return 0;
}
