#include "tar_end.h"

#include <limits>

namespace scan {

namespace {
constexpr std::int64_t Block = 512;
}

void TarEnd::header(std::int64_t consumed, bool sized, std::int64_t size)
{
	constexpr std::int64_t Most = std::numeric_limits<std::int64_t>::max();
	if (!sized || size < 0 || consumed < 0) {
		known_ = false;
		return;
	}
	// The data padded to whole blocks; a size past what any reading could
	// reach ends beyond any reading (libarchive fails it first).
	const std::int64_t blocks = size / Block + (size % Block != 0 ? 1 : 0);
	dataEnd_ = blocks > (Most - consumed) / Block ? Most : consumed + blocks * Block;
}

bool TarEnd::cut(std::int64_t consumed) const
{
	// consumed < dataEnd_ + one block, without the sum's overflow.
	return known_ && (consumed < Block || consumed - Block < dataEnd_);
}

} // namespace scan
