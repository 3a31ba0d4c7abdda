// DAT files, which name images by their size and checksums: No-Intro's
// Logiqx XML and clrmamepro's older text format, read into their ROM
// entries, and an index of them that an image's sums are matched against.
#pragma once

#include "scan/scan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace scan {

enum class RomStatus { Good, BadDump, NoDump, Verified };

// One ROM of one game. A game of several ROMs is several entries, and a
// ROM found in two games two entries. Names are the DAT's bytes (UTF-8 in
// practice; an XML DAT's entities and character references decoded).
struct DatEntry {
	std::string game;
	std::string rom;
	std::uint64_t size = 0;
	bool hasCrc32 = false;
	std::uint32_t crc32 = 0;
	std::string md5;  // 32 lower-case hexadecimal digits, or empty
	std::string sha1; // 40 lower-case hexadecimal digits, or empty
	RomStatus status = RomStatus::Good;
};

struct Dat {
	std::string name; // the header's, or empty
	std::vector<DatEntry> entries;
};

// Why a DAT was not taken, and where: line 0 where no line is to blame
// (the file could not be opened, or is too large).
struct DatError {
	std::size_t line = 0;
	std::string reason;
};

// What hostile input may cost: whatever a DAT claims, reading it takes
// memory and time in proportion to these and to its bytes.
struct DatLimits {
	std::size_t bytes = std::size_t{256} << 20;
	// Of elements in XML, of parentheses in the text format.
	std::size_t depth = 32;
	// Of any one name, sum or other value, in bytes.
	std::size_t value = 4096;
	std::size_t entries = 1000000;
};

using DatRead = std::variant<Dat, DatError>;

// The format is told by the first byte after any byte order mark and
// white space: '<' is XML, anything else the text format. A DAT that is
// malformed, exceeds a limit or holds no ROM entry is an error.
DatRead readDat(std::string_view bytes, const DatLimits &limits = {});
DatRead readDatFile(const std::string &path, const DatLimits &limits = {});

const char *statusName(RomStatus status);

// The DATs given, indexed by (size, SHA-1), and by (size, CRC-32) for the
// entries that give no SHA-1: where a DAT gives a SHA-1, the CRC-32 alone
// does not make a match. An entry with neither is matched by no image.
class DatIndex {
public:
	DatIndex() = default;
	explicit DatIndex(std::vector<Dat> dats);

	[[nodiscard]] const std::vector<Dat> &dats() const
	{
		return dats_;
	}
	[[nodiscard]] const DatEntry &entry(const DatRef &ref) const
	{
		return dats_[ref.dat].entries[ref.entry];
	}

	// The most entries that one image can match, as sums go (ROMs of the
	// same size and SHA-1, or CRC-32 where a DAT gives no SHA-1), and one
	// of the widest such runs.
	[[nodiscard]] std::size_t widest(DatRef &at) const;

	struct Key {
		std::uint64_t size;
		std::array<std::uint8_t, 20> sum; // a SHA-1, or a CRC-32 in its first 4 bytes
		DatRef ref;
	};

private:
	friend std::vector<DatRef> match(const DatIndex &index, const Sums &sums);
	friend std::vector<DatRef> missing(const DatIndex &index, std::vector<DatRef> matched);
	std::vector<Dat> dats_;
	std::vector<Key> bySha1_;
	std::vector<Key> byCrc32_;
};

// The entries that an image of these sums is, in the order of the DATs and
// of their entries; none where the sums are not known.
std::vector<DatRef> match(const DatIndex &index, const Sums &sums);

// The entries that an image could match and none of MATCHED did, in the
// order of the DATs and of their entries: the "missing" report.
std::vector<DatRef> missing(const DatIndex &index, std::vector<DatRef> matched);

} // namespace scan
