// How a 7z archive's members are read. libarchive moves from a 7z member
// that was read to the next one by decoding the rest of it, all of an
// 8 MiB member for its first 32 bytes; a member that was not read it
// passes over at no cost. So a 7z archive is listed first, and its reading
// stops at the last image, which for an archive of one image (as sets are
// often kept, one a file) is all it costs.
#pragma once

#include "archive_source.h"
#include "scan.h"
#include "sevenzip.h"

#include <archive.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// What one archive's reading may hold in memory, at most, and what a 7z
// header may claim: past it the archive is not read. Read apart, where two
// readings are made at once, its header may claim half of it.
constexpr std::uint64_t ArchiveMemory = std::uint64_t{256} << 20U;

// What a 7z archive's header claims, read before libarchive reads it:
// libarchive makes room for every stream, folder and file that a header
// counts before it finds the bytes missing, so a header of a few bytes
// could cost gigabytes.
struct Claim7z {
	// Bytes with a 7z signature at their start.
	bool sevenZip = false;
	// The archive's size, as it was when the claim was read.
	std::uint64_t size = 0;
	SevenZipLayout layout;
	// What libarchive's reading may hold for the header, at most
	// (sevenZipMemory), or ArchiveMemory where the header was not read
	// to its end.
	std::uint64_t memory = 0;
	// Why the archive is not to be read at all; empty where it is.
	std::string refusal;
};
Claim7z claim7z(const Source &source);

struct Plan7z {
	// The index of the last image member, or AllMembers where that is not
	// to be known (not a 7z archive, not bytes that can be read again).
	std::size_t last = AllMembers;
	SevenZipReading reading = SevenZipReading::InOrder;
	// The image members listed (and those whose names were lost, with
	// an empty name), by their index: those that a reading ended before
	// are named as failures.
	std::vector<std::pair<std::size_t, std::string>> images;
	// Each folder of the archive holds one file at most, as its header
	// says: a member that fails leaves the next one to a fresh reading.
	bool notSolid = false;
};

bool isSevenZip(archive *a);

// Whether reading each image apart, a fresh reading (which decodes and
// parses the whole header again) for each, costs a bounded multiple of one
// reading in order: the headers decoded in all held to a fixed budget, or
// to a multiple of the archive's size.
bool apartAffordable(std::uint64_t headerBytes, std::size_t images, std::uint64_t archiveSize);

// The plan for the archive whose reading a has started, r its first
// header's return. A 7z archive is listed and its reading started again
// (entry and r then its first header's); any other is left as it stands.
// mappable: a regular file that could be read again from memory, should a
// fresh reading fail. layout: the header's, as claim7z read it.
Plan7z plan7z(Reader &a, const Source &source, archive_entry **entry, int &r,
	      const Options &options, bool mappable, const SevenZipLayout &layout);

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
