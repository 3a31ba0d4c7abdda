/*
 * Accumulates a byte count, CRC-32 and SHA-1 over successive add() calls, so blocks must come in
 * file order; sums() then hands out all three.
 */
#include "sums.h"

#include <algorithm>
#include <array>

#include <nettle/sha1.h>
#include <zlib.h>

namespace scan {

struct Summer::State {
	std::uint64_t size = 0;
	uLong crc = crc32(0, nullptr, 0);
	sha1_ctx sha1{};
};

Summer::Summer() : state_(std::make_unique<State>())
{
	sha1_init(&state_->sha1);
}

Summer::~Summer() = default;

void Summer::add(const unsigned char *bytes, std::size_t n)
{
	state_->size += n;
	// zlib takes at most 4 GiB a call.
	for (std::size_t done = 0; done < n;) {
		// 2.5 GiB goes as parts of 1, 1 and 0.5 GiB.
		const std::size_t part = std::min<std::size_t>(n - done, 1U << 30U);
		state_->crc = crc32(state_->crc, bytes + done, static_cast<uInt>(part));
		done += part;
	}
	sha1_update(&state_->sha1, n, bytes);
}

Sums Summer::sums()
{
	Sums sums;
	sums.known = true;
	sums.size = state_->size;
	sums.crc32 = static_cast<std::uint32_t>(state_->crc);
	std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
	// nettle resets the SHA-1 context here while size and CRC carry on, so sums() is called once,
	// after the last add().
	sha1_digest(&state_->sha1, digest.size(), digest.data());
	static const char *const hex = "0123456789abcdef";
	for (const std::uint8_t b : digest) {
		// High nibble first: 0xA7 gives "a7".
		sums.sha1 += hex[b >> 4U];
		sums.sha1 += hex[b & 15U];
	}
	return sums;
}

} // namespace scan
