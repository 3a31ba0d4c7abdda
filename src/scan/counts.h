// What the run counts as it writes, all in images but for the archives and
// folders that could not be read and libarchive's warnings; read by the
// progress line while it counts on.
#pragma once

#include "scan.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace scan {

// With --dat, what one DAT's games came to: a game is found where an image
// matched any of its ROMs, GBDK or ASM by the first such image's verdict,
// and missing where none did; a game no image could match (no sum given)
// is not counted.
struct DatTally {
	std::string name;
	std::uint64_t games = 0;
	std::uint64_t found = 0;
	std::uint64_t gbdk = 0;
	std::uint64_t asms = 0;
};

struct Tally {
	std::uint64_t gbdk = 0;
	std::uint64_t asms = 0;
	std::uint64_t failed = 0;
	// Sorting: the images that went, those of them in archives that went
	// whole, and those that stayed.
	std::uint64_t placed = 0;
	std::uint64_t placedInArchives = 0;
	std::uint64_t left = 0;
	// Those whose destination held them already: nothing written.
	std::uint64_t already = 0;
	// With --move-to: the folders that it emptied, removed.
	std::uint64_t foldersRemoved = 0;
	std::uint64_t archivesFailed = 0;
	std::uint64_t foldersFailed = 0;
	std::uint64_t warned = 0;
	// With --dat: each DAT's, in their order, and the images judged that
	// matched none.
	std::vector<DatTally> dats;
	std::uint64_t unnamed = 0;
};

class Counts {
public:
	// What a failure was of: an image, or a whole archive or folder, whose
	// images are not known.
	enum class Of { Image, Archive, Folder };

	void judged(Outcome outcome);
	void failed(Of what);
	void placed(bool inArchive);
	void already();
	void removed();
	void left(std::uint64_t images);
	void warned();
	// With --dat: the DATs given, then each image judged whose sums are
	// known, with the entries it matched.
	void datsGiven(const DatIndex &index);
	void named(const std::vector<Named> &named, Outcome outcome);

	[[nodiscard]] Tally tally() const;
	// What makes the run's status 1.
	[[nodiscard]] bool anyFailure() const;

private:
	std::atomic<std::uint64_t> gbdk_{0};
	std::atomic<std::uint64_t> asm_{0};
	std::atomic<std::uint64_t> failed_{0};
	std::atomic<std::uint64_t> placed_{0};
	std::atomic<std::uint64_t> placedInArchives_{0};
	std::atomic<std::uint64_t> left_{0};
	std::atomic<std::uint64_t> already_{0};
	std::atomic<std::uint64_t> foldersRemoved_{0};
	std::atomic<std::uint64_t> archivesFailed_{0};
	std::atomic<std::uint64_t> foldersFailed_{0};
	std::atomic<std::uint64_t> warned_{0};
	// Counted by the writer, read by the progress line.
	mutable std::mutex datLock_;
	const DatIndex *index_ = nullptr;
	std::vector<DatTally> dats_;
	// Each entry's game, by its place in its DAT, and each game's first
	// verdict (Failed: none yet), by its place in dats_'s DAT.
	std::vector<std::vector<std::size_t>> gameOf_;
	std::vector<std::vector<Outcome>> games_;
	std::uint64_t unnamed_ = 0;
};

} // namespace scan
