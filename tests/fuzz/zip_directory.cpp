// The zip directory's count from any bytes: the closing record, its
// comment and a zip64 record at any offset they claim, read within the
// bytes alone.
#include "scan/zip_directory.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const scan::MemoryBytes bytes(data, size);
	const scan::ZipCount count = scan::zipEntries(bytes);
	// Whatever was found agrees with itself read.
	if (count.entries != scan::ZipCount::Unknown && !count.agrees(count.entries)) {
		__builtin_trap();
	}
	return 0;
}
