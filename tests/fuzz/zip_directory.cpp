// The zip directory's count from any bytes: the closing record, its
// comment and a zip64 record at any offset they claim, read within the
// bytes alone; and the stored name of a local header that ends anywhere.
#include "scan/zip_directory.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const scan::MemoryBytes bytes(data, size);
	const scan::ZipCount count = scan::zipEntries(bytes);
	// Whatever was found agrees with itself read.
	if (count.entries != scan::ZipCount::Unknown && !count.agrees(count.entries)) {
		__builtin_trap();
	}
	// A name found is within what the header's lengths span, before the end.
	for (const std::size_t end : {size, size / 2}) {
		std::string name;
		if (scan::zipLocalName(bytes, end, name) && name.size() + 30 > end) {
			__builtin_trap();
		}
	}
	return 0;
}
