#include "folder.h"

#include <atomic>
#include <utility>

namespace scan {

namespace {
std::atomic<std::size_t> liveFolders{0};
} // namespace

Folder::Folder(sys::Fd fd) : fd_(std::move(fd))
{
	liveFolders.fetch_add(1, std::memory_order_relaxed);
}

// Counted out only once it is closed.
Folder::~Folder()
{
	fd_.close();
	liveFolders.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t Folder::live()
{
	return liveFolders.load(std::memory_order_relaxed);
}

} // namespace scan
