/*
 * Counts the bytes lent under one mutex: take() sleeps until its share fits, and give() wakes the
 * sleepers to look again.
 */
#include "memory_budget.h"

#include <algorithm>

namespace scan {

void Budget::take(std::uint64_t bytes)
{
	if (bytes == 0) {
		return;
	}
	std::unique_lock<std::mutex> lock(mutex_);
	freed_.wait(lock, [this, bytes] {
		// An oversized holder puts held_ above bound_; min() then leaves 0 free instead of
		// wrapping.
		return held_ == 0 || bytes <= bound_ - std::min(held_, bound_);
	});
	held_ += bytes;
}

void Budget::give(std::uint64_t bytes)
{
	if (bytes == 0) {
		return;
	}
	{
		const std::lock_guard<std::mutex> lock(mutex_);
		held_ -= bytes;
	}
	freed_.notify_all();
}

std::uint64_t Budget::held()
{
	const std::lock_guard<std::mutex> lock(mutex_);
	return held_;
}

Budget &archiveBudget()
{
	static Budget budget(std::uint64_t{1} << 30U);
	return budget;
}

} // namespace scan
