// What the walk and the pipeline share out between them: the one clock that
// tells storage that makes each request wait from a cache, and the
// descriptors that the process may hold open.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace scan::budget {

// A folder read in longer than this waited on the storage: a share, a USB
// disk. A warm cache answers in microseconds. The pipeline needs no clock:
// it measures whether its threads wait or compute.
constexpr std::chrono::microseconds Slow{1000};

// What the process may open without a limit: as much as a common default
// allows.
constexpr std::size_t Unlimited = 1024;

// What the process may open, as sys::openFileLimit() gives it (-1 for no
// limit).
constexpr std::size_t openFiles(std::size_t limit)
{
	return limit == static_cast<std::size_t>(-1) ? Unlimited : limit;
}

// Each task in flight holds its folder open: a tree of a folder an image
// would otherwise hold thousands. A quarter of what the process may open
// leaves the rest to the walk's depth, the folders read ahead, the archives
// and the sorter.
constexpr std::size_t folders(std::size_t limit)
{
	constexpr std::size_t least = 8;
	constexpr std::size_t share = 4;
	return std::max(least, openFiles(limit) / share);
}

// Folders read ahead of the walk and not yet taken, each open: a sixteenth
// of what the process may open, and no more than keeps the walk ahead of
// the judging on slow storage.
constexpr std::size_t readAhead(std::size_t limit)
{
	constexpr std::size_t most = 32;
	constexpr std::size_t share = 16;
	return std::min(most, openFiles(limit) / share);
}

} // namespace scan::budget
