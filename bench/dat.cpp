// What reading a large DAT costs: a DAT of ENTRIES ROM entries, written
// here in each format with names and sums shaped like No-Intro's, read
// ROUNDS times by readDat and indexed; prints, a line a format,
//   FORMAT BYTES MEDIAN-READ-MS MIN-READ-MS MEDIAN-INDEX-MS
//   romtell_bench_dat [ENTRIES [ROUNDS]]
#include "scan/dat.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

// Must not start at zero: xorshift maps zero to itself, so every digit would be 0. It is never
// reset, so the text DAT, built second, gets other sums than the XML one.
std::uint64_t state = 20270102;

std::uint64_t next()
{
	// xorshift64: the same DAT on every run.
	state ^= state << 13;
	state ^= state >> 7;
	state ^= state << 17;
	return state;
}

// Each draw gives up to 16 digits, lowest four bits first, and what is left of the last draw is
// dropped: 40 digits take three draws and use 8 digits of the third.
std::string hex(std::size_t digits)
{
	std::string out;
	while (out.size() < digits) {
		std::uint64_t n = next();
		for (int i = 0; i < 16 && out.size() < digits; ++i, n >>= 4) {
			out += "0123456789ABCDEF"[n & 15];
		}
	}
	return out;
}

std::string dat(bool xml, std::size_t entries)
{
	std::string out =
		xml ? "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM "
		      "Management "
		      "Datafile//EN\" "
		      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n<datafile>\n\t<header>\n"
		      "\t\t<name>Bench - Handheld</name>\n\t</header>\n"
		    : "clrmamepro (\n\tname \"Bench - Handheld\"\n)\n\n";
	for (std::size_t i = 0; i < entries; ++i) {
		const std::string game = "Game " + std::to_string(i) + " (World) (Rev " +
					 std::to_string(i % 3) + ")";
		// Sizes cycle through six powers of two, from 32768 (i % 6 is 0) to 1048576 (i % 6 is 5).
		const std::string size = std::to_string(std::uint64_t{32768} << (i % 6));
		// The three sums are drawn in this order from the shared generator, so reordering these
		// calls changes the bytes of the DAT.
		const std::string crc = hex(8);
		const std::string md5 = hex(32);
		const std::string sha1 = hex(40);
		const char *status = i % 17 == 0 ? "baddump" : "verified";
		if (xml) {
			out += "\t<game name=\"" + game + "\">\n\t\t<description>" + game +
			       "</description>\n\t\t<rom name=\"" + game + ".gb\" size=\"" + size +
			       "\" crc=\"" + crc + "\" md5=\"" + md5 + "\" sha1=\"" + sha1 +
			       "\" status=\"" + status + "\"/>\n\t</game>\n";
		} else {
			out += "game (\n\tname \"" + game + "\"\n\tdescription \"" + game +
			       "\"\n\trom ( name \"" + game + ".gb\" size " + size + " crc " + crc +
			       " md5 " + md5 + " sha1 " + sha1 + " status " + status + " )\n)\n\n";
		}
	}
	if (xml) {
		out += "</datafile>\n";
	}
	return out;
}

double milliseconds(std::chrono::steady_clock::duration d)
{
	return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. Of 11 values it returns v[5]; of
// 4, the mean of v[1] and v[2].
double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
	const std::size_t entries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
	const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
	for (const bool xml : {true, false}) {
		// Built once per format and outside the timed part, so each round reads the same bytes.
		const std::string bytes = dat(xml, entries);
		std::vector<double> reads;
		std::vector<double> indexes;
		for (int r = 0; r < rounds; ++r) {
			const auto start = std::chrono::steady_clock::now();
			scan::DatRead read = scan::readDat(bytes);
			const auto done = std::chrono::steady_clock::now();
			auto *d = std::get_if<scan::Dat>(&read);
			// A failed or partial read ends the run with status 1, so no time is printed for less
			// work than was asked. This check and the move below count towards the index time.
			if (d == nullptr || d->entries.size() != entries) {
				std::fprintf(stderr,
					     "romtell_bench_dat: the %s DAT was not read whole\n",
					     xml ? "XML" : "text");
				return 1;
			}
			std::vector<scan::Dat> dats;
			dats.push_back(std::move(*d));
			const scan::DatIndex index(std::move(dats));
			// Taken while read and index are still alive, so destroying them at the end of the
			// round is not timed.
			const auto indexed = std::chrono::steady_clock::now();
			reads.push_back(milliseconds(done - start));
			indexes.push_back(milliseconds(indexed - done));
		}
		std::printf("%s %zu %.1f %.1f %.1f\n", xml ? "xml" : "text", bytes.size(),
			    median(reads), *std::min_element(reads.begin(), reads.end()),
			    median(indexes));
	}
	return 0;
}
