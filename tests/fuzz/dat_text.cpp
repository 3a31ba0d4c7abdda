// The clrmamepro text DATs' reader, on any bytes.
#include "fuzz_dat.h"
#include "scan/dat_read.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	const std::string_view bytes(reinterpret_cast<const char *>(data), size);
	indexDat(scan::dats::readText(bytes, scan::DatLimits{}));
	return 0;
}
