// What romtell-scan learns of a 7z archive from its header, beside
// libarchive: only how to read it, never a verdict.
#pragma once

#include "source.h"

#include <cstdint>

namespace scan {

// Where the reading of a 7z header stopped short of what it needs, the
// first reason met.
enum class SevenZipStop : std::uint8_t {
	None,
	// No 7z signature, or a major version other than 0.
	NotSevenZip,
	StartHeaderCrc,
	// The next header's offset or size reaches past the file.
	HeaderOutside,
	// A header, or an encoded header's packed or unpacked size, past the
	// bound of what is read.
	HeaderTooLarge,
	HeaderCrc,
	// An encoded header behind a coder other than LZMA or LZMA2 alone.
	HeaderCoder,
	EncryptedHeader,
	// Its packed bytes that do not decode to the size and CRC announced.
	HeaderUndecodable,
	// A decoded header that is encoded again.
	HeaderNested,
	// A count of things more than the bytes left could hold.
	Counts,
	// Additional streams, which no writer makes, are not read.
	AdditionalStreams,
	// A property out of its place, or the bytes ending inside one.
	Damaged,
};

// The header of a 7z archive as far as the names of its files: they and
// what follows are libarchive's to read.
struct SevenZipLayout {
	SevenZipStop stop = SevenZipStop::None;
	// The header was packed, as 7-Zip packs it by default.
	bool encodedHeader = false;
	// A folder (a block compressed in one) holds more than one file.
	bool solid = false;
	std::uint64_t folders = 0;
	// The files with data, over every folder.
	std::uint64_t streams = 0;
	// Every file, folder and empty file, as the header counts them.
	std::uint64_t files = 0;
	std::uint64_t packStreams = 0;
	// The header's bytes as read, decoded where they were encoded: what
	// each fresh reading of the archive decodes and parses again.
	std::uint64_t headerBytes = 0;

	// Each file compressed on its own, as far as the header tells: what
	// lets libarchive seek to a member.
	[[nodiscard]] bool notSolid() const
	{
		return stop == SevenZipStop::None && !solid;
	}
};

// What libarchive holds in memory for what the header lists, at most: its
// records of each pack stream, folder, file with data and file, and the
// header itself, twice over (decoded, and the names copied out of it).
// Only for a layout read to its end (stop None).
std::uint64_t sevenZipMemory(const SevenZipLayout &layout);

// Reads what it takes of the header, in memory and time bounded whatever
// the header claims: 16 MiB of header at most, encoded once at most, every
// count held to what the bytes after it could hold before it is used.
// asLibarchive: as libarchive 3.7 reads a header, which is to say whatever
// its version, without the CRCs of either header or of the decoded one,
// and as far as the bytes
// there go where the header, or the packed one, goes past the end: only
// to know what its counts would make libarchive allocate.
SevenZipLayout readSevenZipLayout(const ByteSource &archive, bool asLibarchive = false);

// readSevenZipLayout's notSolid() of the archive on fd (a regular file,
// read at its own offsets); false for anything else.
bool sevenZipNotSolid(int fd);

} // namespace scan
