#include "archive_source.h"

#include "formats.h"
#include "member_reader.h"
#include "system.h"

#include <cstring>

namespace scan {

bool FileBytes::size(std::uint64_t &size) const
{
	sys::Info info;
	if (sys::infoOf(fd_, info) != 0 || info.type != sys::Type::File) {
		return false;
	}
	size = info.size;
	return true;
}

bool FileBytes::readAt(void *to, std::size_t size, std::uint64_t offset) const
{
	std::size_t got = 0;
	return sys::readAt(fd_, to, size, offset, got) == 0 && got == size;
}

bool MemoryBytes::size(std::uint64_t &size) const
{
	size = size_;
	return true;
}

bool MemoryBytes::readAt(void *to, std::size_t size, std::uint64_t offset) const
{
	if (offset > size_ || size > size_ - offset) {
		return false;
	}
	std::memcpy(to, bytes_ + offset, size);
	return true;
}

std::unique_ptr<Bytes> Source::at() const
{
	if (inMemory()) {
		return std::make_unique<MemoryBytes>(bytes, size);
	}
	return std::make_unique<FileBytes>(fd);
}

bool Source::rewind() const
{
	return inMemory() || sys::seekStart(fd) == 0;
}

// libarchive inflates all of a zip member that one read brought in, though
// 32 bytes are wanted: a small read keeps an 8 MiB member's cost near a
// small one's (64 KiB reads made it 3 times as dear).
constexpr std::size_t ReadBlock = std::size_t{4} * 1024;

int start(Reader &a, const Source &source, archive_entry **entry)
{
	a.reset(archive_read_new());
	if (!a) {
		return ARCHIVE_FATAL;
	}
	supportFormats(a.get());
	const int opened = source.inMemory()
				   ? archive_read_open_memory(a.get(), source.bytes, source.size)
				   : archive_read_open_fd(a.get(), source.fd, ReadBlock);
	// As every call's: a warning goes on, anything worse ends the reading.
	if (opened < ARCHIVE_WARN) {
		return ARCHIVE_FATAL;
	}
	return nextHeader(a.get(), entry);
}

} // namespace scan
