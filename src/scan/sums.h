// An image's size, CRC-32 (zlib's) and SHA-1 (nettle's), as it is read,
// for --verify.
#pragma once

#include "scan.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace scan {

class Summer {
public:
	Summer();
	~Summer();
	Summer(const Summer &) = delete;
	Summer &operator=(const Summer &) = delete;
	void add(const unsigned char *bytes, std::size_t n);
	Sums sums();

private:
	struct State;
	std::unique_ptr<State> state_;
};

// The block in which an image is read whole.
constexpr std::size_t WholeBlock = std::size_t{64} * 1024;

} // namespace scan
