// The number of entries that a zip's closing directory announces, beside
// libarchive's reading of it. libarchive finds the directory by searching
// forward from where the closing record puts it, and one whose first entry
// is damaged it passes over to the closing record: the archive then holds
// nothing, without a word. This count says how many it should have read.
#pragma once

#include "archive_source.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace scan {

struct ZipCount {
	static constexpr std::size_t Unknown = static_cast<std::size_t>(-1);
	// Unknown where there is no closing record to be found.
	std::size_t entries = Unknown;
	// Without a zip64 record the count has 16 bits, and writers that count
	// past 65,535 without one keep the count's low 16 bits.
	bool wraps = false;

	// Whether read entries are what the directory announced.
	[[nodiscard]] bool agrees(std::size_t read) const
	{
		return entries == Unknown || (wraps ? read % 65536 == entries : read == entries);
	}
};

// Reads no more than the closing record and its comment, and the zip64
// record, whatever their fields say.
ZipCount zipEntries(const Bytes &bytes);

// The name, as its bytes are stored, of the local header whose name and
// extra field end at offset end: where libarchive's reading stands once it
// has read a header. libarchive gives no name that it could not convert
// (a name flagged as UTF-8 that is not), and this one is shown instead.
// Reads at most the 128 KiB that a header's two lengths can span.
bool zipLocalName(const Bytes &bytes, std::uint64_t end, std::string &name);

} // namespace scan
