// Bytes read at their offsets, from a file or from memory: the readers of
// archives' headers take them so, and so a unit test or a fuzz target hands
// them bytes where the program hands them a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace scan {

class ByteSource {
public:
	ByteSource() = default;
	ByteSource(const ByteSource &) = delete;
	ByteSource &operator=(const ByteSource &) = delete;
	ByteSource(ByteSource &&) = delete;
	ByteSource &operator=(ByteSource &&) = delete;
	virtual ~ByteSource() = default;

	[[nodiscard]] virtual std::uint64_t size() const = 0;
	// All n bytes at `at` into out, or false.
	[[nodiscard]] virtual bool read(std::uint64_t at, unsigned char *out,
					std::size_t n) const = 0;
};

// Bytes already in memory, which it does not own.
class MemorySource final : public ByteSource {
public:
	MemorySource(const unsigned char *bytes, std::size_t size) : bytes_(bytes), size_(size)
	{
	}

	[[nodiscard]] std::uint64_t size() const override
	{
		return size_;
	}
	[[nodiscard]] bool read(std::uint64_t at, unsigned char *out, std::size_t n) const override
	{
		if (at > size_ || n > size_ - at) {
			return false;
		}
		if (n != 0) {
			std::memcpy(out, bytes_ + at, n);
		}
		return true;
	}

private:
	const unsigned char *bytes_;
	std::size_t size_;
};

} // namespace scan
