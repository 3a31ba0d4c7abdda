// The images that the suites make, and the lines that romtell and
// romtell-scan write of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace romtell::test {

// Written out here rather than taken from the programs' own header, so
// that a signature changed there fails every case that looks for it.
constexpr std::size_t HeaderOffset = 16;
constexpr std::array<unsigned char, 16> Signature = {
	0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, // bit 7 down to bit 0
	0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, // and back up
};

// An image of size bytes with the signature in place, or for ASM one bit
// of it flipped. Elsewhere no zero byte nor run of equal bytes that a
// careless comparison could lean on, and bytes that differ from place to
// place and from seed to seed, so that a copy cut short, shifted or of
// another image never passes for whole.
std::string image(bool gbdk, std::size_t size = 512, unsigned seed = 0);

inline std::string gbdkImage(std::size_t size = 512)
{
	return image(true, size);
}

// img with the bits given flipped in its byte at.
std::string flipped(std::string img, std::size_t at, unsigned char bits);

// bytes with the signature written over its place.
std::string withSignature(std::string bytes);

// Bytes that no compressor shrinks, the same on every run.
std::string noise(std::size_t size);

// Bytes from the standard's Mersenne Twister, the same wherever it runs.
std::string randomBytes(std::uint32_t seed, std::size_t size);

// romtell's line for an image, name right-aligned in 40 bytes; romtell-scan
// adds where a sort put it.
std::string line(const std::string &name, bool gbdk, const std::string &to = "");

// romtell-scan's line on standard error for what it could not do.
std::string failure(const std::string &name, const std::string &reason);

// Text with the line ends that the system's text mode writes: CR LF on
// Windows.
std::string textMode(const std::string &text);

// The reverse: CR LF as the line feed of other systems.
std::string lineFeeds(const std::string &text);

} // namespace romtell::test
