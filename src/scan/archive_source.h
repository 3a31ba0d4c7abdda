// What an archive is read from: a file open on a descriptor, or its bytes
// in memory. libarchive reads either as it is; the checks that romtell-scan
// makes beside it read the same bytes at offsets (Bytes).
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scan {

// An archive's bytes, read at their own offsets.
class Bytes {
public:
	Bytes() = default;
	virtual ~Bytes() = default;
	Bytes(const Bytes &) = delete;
	Bytes &operator=(const Bytes &) = delete;
	// The size of a regular file's bytes, or false for bytes that have no
	// size to be read back from (a FIFO, a device).
	virtual bool size(std::uint64_t &size) const = 0;
	// Exactly size bytes at offset, or false.
	virtual bool readAt(void *to, std::size_t size, std::uint64_t offset) const = 0;
};

class FileBytes final : public Bytes {
public:
	explicit FileBytes(int fd) : fd_(fd)
	{
	}
	bool size(std::uint64_t &size) const override;
	bool readAt(void *to, std::size_t size, std::uint64_t offset) const override;

private:
	int fd_;
};

class MemoryBytes final : public Bytes {
public:
	MemoryBytes(const unsigned char *bytes, std::size_t size) : bytes_(bytes), size_(size)
	{
	}
	bool size(std::uint64_t &size) const override;
	bool readAt(void *to, std::size_t size, std::uint64_t offset) const override;

private:
	const unsigned char *bytes_;
	std::size_t size_;
};

// The source of one reading: a file (fd), or memory where bytes is set.
struct Source {
	int fd = -1;
	const unsigned char *bytes = nullptr;
	std::size_t size = 0;

	[[nodiscard]] bool inMemory() const
	{
		return bytes != nullptr;
	}
	// The bytes that the checks beside libarchive read.
	[[nodiscard]] std::unique_ptr<Bytes> at() const;
	// Back to the start for a fresh reading: a file's position, which
	// libarchive's reading of it moved.
	[[nodiscard]] bool rewind() const;
};

struct ArchiveCloser {
	void operator()(archive *a) const
	{
		archive_read_free(a);
	}
};
using Reader = std::unique_ptr<archive, ArchiveCloser>;

// A fresh reading of the archive in source with every format romtell-scan
// reads, and its first header; ARCHIVE_FATAL where it could not start (a
// is empty where there was no memory for it).
int start(Reader &a, const Source &source, archive_entry **entry);

} // namespace scan
