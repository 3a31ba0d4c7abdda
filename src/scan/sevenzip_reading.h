// How a 7z archive's members are read. libarchive moves from a 7z member
// that was read to the next one by decoding the rest of it, all of an
// 8 MiB member for its first 32 bytes; a member that was not read it
// passes over at no cost. So a 7z archive is listed first, and its reading
// stops at the last image, which for an archive of one image (as sets are
// often kept, one a file) is all it costs.
#pragma once

#include "archive_source.h"
#include "scan.h"

#include <archive.h>

#include <array>
#include <cstddef>
#include <string>

namespace scan {

enum class SevenZipReading {
	// One reading through the members in order: every archive but a 7z
	// one, and a solid 7z archive, where each fresh reading would decode
	// the block up to its image again.
	InOrder,
	// Where no folder of the archive holds two files (not solid), each
	// image but the last through a fresh reading of its own, which seeks
	// to it: no image then costs more than its first bytes.
	Apart,
	// The whole archive in memory, every member before an image read
	// through, not passed over: libarchive 3.7.4 fails readings of 7z
	// members that 7-Zip reads where it passes over members of a file
	// (see judgeArchiveFile), and none of them so.
	FromMemory,
};

constexpr std::size_t AllMembers = static_cast<std::size_t>(-1);

struct Plan7z {
	// The index of the last image member, or AllMembers where that is not
	// to be known (not a 7z archive, not bytes that can be read again).
	std::size_t last = AllMembers;
	SevenZipReading reading = SevenZipReading::InOrder;
};

bool isSevenZip(archive *a);

// The plan for the archive whose reading a has started, r its first
// header's return. A 7z archive is listed and its reading started again
// (entry and r then its first header's); any other is left as it stands.
// mappable: a regular file that could be read again from memory, should a
// fresh reading fail.
Plan7z plan7z(Reader &a, const Source &source, archive_entry **entry, int &r,
	      const Options &options, bool mappable);

// libarchive's fresh readings of a 7z archive, each over the same file at
// its own offsets.
struct Positioned {
	int fd = -1;
	la_int64_t at = 0;
	la_int64_t size = 0;
	std::array<unsigned char, std::size_t{4} * 1024> block{};
};

// A fresh reading of the 7z archive in where, at its member at index,
// passed over the members before it without reading their data; nullptr
// where it does not come to the member named so. libarchive then seeks to
// that member's folder and decodes no member before it that is not in it.
archive *reach(Reader &a, Positioned &where, std::size_t index, const std::string &name);

} // namespace scan
