#include "folder.h"

#include <atomic>

#include <unistd.h>

namespace scan {

namespace {
std::atomic<std::size_t> liveFolders{0};
} // namespace

Folder::Folder(int fd) : fd_(fd)
{
	liveFolders.fetch_add(1, std::memory_order_relaxed);
}

Folder::~Folder()
{
	close(fd_);
	liveFolders.fetch_sub(1, std::memory_order_relaxed);
}

std::size_t Folder::live()
{
	return liveFolders.load(std::memory_order_relaxed);
}

} // namespace scan
