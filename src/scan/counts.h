// What the run counts as it writes, all in images but for the archives and
// folders that could not be read and libarchive's warnings; read by the
// progress line while it counts on.
#pragma once

#include "scan.h"

#include <atomic>
#include <cstdint>

namespace scan {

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
};

} // namespace scan
