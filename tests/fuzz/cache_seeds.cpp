// The cache target's seeds, written by the cache's own writer from records
// of every shape: the same bytes at every run.
//   romtell_cache_seeds FOLDER
#include "scan/cache.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The sums flag sets both the context's last word and whether the sums are filled in, so the two
// agree; without it the sums stay as default-constructed. Only ino tells one key from another.
scan::Judged loose(std::uint64_t ino, scan::Outcome outcome, bool sums)
{
	scan::Judged j;
	j.key.identity = {2049, ino};
	j.key.size = 32768;
	j.key.modified = {1704164645, 123456789};
	j.key.changed = {1704164646, 987654321};
	j.context = std::string(ROMTELL_VERSION) + (sums ? " verify" : " head");
	j.outcome = outcome;
	if (sums) {
		j.sums.known = true;
		j.sums.size = 32768;
		j.sums.crc32 = 0x8c3a1b2fU;
		j.sums.sha1 = "1f0e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c";
	}
	return j;
}

scan::Judged archive()
{
	// Taken for its key alone in effect: the context is replaced below, and Failed stays the
	// archive's own outcome beside members judged Gbdk and Asm.
	scan::Judged j = loose(77, scan::Outcome::Failed, false);
	j.archive = true;
	j.context = std::string(ROMTELL_VERSION) + " verify archive .gb .gbc .sgb";
	scan::Member a;
	a.name = "d/in.gb";
	a.outcome = scan::Outcome::Gbdk;
	// Only the sums are kept from this record; its inode number goes nowhere.
	a.sums = loose(1, scan::Outcome::Gbdk, true).sums;
	scan::Member b;
	b.name = "pax/b.gbc";
	b.outcome = scan::Outcome::Asm;
	b.warning = "Ignoring malformed pax extended attribute";
	j.members = {a, b};
	return j;
}

bool write(const std::string &path, const std::vector<scan::Judged> &records)
{
	const std::string bytes = scan::encodeCache(records);
	std::FILE *f = std::fopen(path.c_str(), "wb");
	const bool ok =
		f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	// The close comes before ok is tested, so a short write still closes the file, and a failure
	// to flush at the close counts too.
	return f != nullptr && std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fputs("usage: romtell_cache_seeds FOLDER\n", stderr);
		return 2;
	}
	const std::string to = argv[1];
	// Stops at the first seed that fails, leaving those already written. The folder must exist, as
	// fopen makes none.
	const bool ok = write(to + "/empty", {}) &&
			write(to + "/loose", {loose(10, scan::Outcome::Gbdk, false),
					      loose(11, scan::Outcome::Asm, false)}) &&
			write(to + "/verified", {loose(12, scan::Outcome::Asm, true)}) &&
			write(to + "/archive", {archive()}) &&
			write(to + "/mixed", {loose(13, scan::Outcome::Gbdk, true), archive(),
					      loose(14, scan::Outcome::Asm, false)});
	return ok ? 0 : 1;
}
