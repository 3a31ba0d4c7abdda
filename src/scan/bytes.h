// Little-endian fields, as zip and 7z store every number.
#pragma once

#include <cstdint>

namespace scan {

inline std::uint64_t le(const unsigned char *p, int bytes)
{
	std::uint64_t n = 0;
	for (int i = bytes - 1; i >= 0; --i) {
		n = n << 8U | p[i];
	}
	return n;
}

} // namespace scan
