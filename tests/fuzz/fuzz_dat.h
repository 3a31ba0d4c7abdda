// What both DAT targets do with what was read: index it, and match and
// report on its first entry's sums, so that the index meets every DAT
// that the readers take.
#pragma once

#include "scan/dat.h"

#include <utility>
#include <variant>
#include <vector>

inline void indexDat(scan::DatRead read)
{
	auto *dat = std::get_if<scan::Dat>(&read);
	if (dat == nullptr) {
		return;
	}
	scan::Sums sums;
	sums.known = true;
	sums.size = dat->entries.at(0).size;
	sums.crc32 = dat->entries[0].crc32;
	sums.sha1 = dat->entries[0].sha1;
	std::vector<scan::Dat> dats;
	dats.push_back(std::move(*dat));
	const scan::DatIndex index(std::move(dats));
	const std::vector<scan::DatRef> matched = scan::match(index, sums);
	if (matched.empty() &&
	    (!index.entry({0, 0}).sha1.empty() || index.entry({0, 0}).hasCrc32)) {
		__builtin_trap();
	}
	scan::missing(index, matched);
}
