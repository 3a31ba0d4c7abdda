// The one test that both programs apply: an image is GBDK-built when bytes
// 16 to 31 hold what GBDK's start-up code puts there. Kept to C++11 and
// free of any library, since romtell itself is built from it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace romtell {

constexpr long HeaderOffset = 16;
constexpr std::size_t HeaderSize = 16;

// The eight single-bit masks from bit 7 down, then back up from bit 0.
constexpr std::array<unsigned char, HeaderSize> Signature = {{
	0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, // bit 7 down to bit 0
	0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, // and back up
}};

// header holds what arrived of bytes 16 to 31, got of them: a header of
// which any byte is missing is not the signature, so an image shorter than
// 32 bytes is never GBDK.
inline bool isGbdk(const unsigned char *header, std::size_t got)
{
	return got == HeaderSize && std::equal(Signature.begin(), Signature.end(), header);
}

} // namespace romtell
