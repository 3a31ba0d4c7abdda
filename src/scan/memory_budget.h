// Memory shared by the threads that judge archives: each takes what its
// reading may hold before it starts, and gives it back after, so that
// archives judged at once (--jobs) never hold more than the bound between
// them, however many threads there are.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace scan {

class Budget {
public:
	explicit Budget(std::uint64_t bound) : bound_(bound)
	{
	}
	// Waits until bytes fit beside what the others hold; what is more
	// than the whole bound waits until it is alone.
	void take(std::uint64_t bytes);
	void give(std::uint64_t bytes);
	[[nodiscard]] std::uint64_t held();

private:
	std::mutex mutex_;
	std::condition_variable freed_;
	const std::uint64_t bound_;
	std::uint64_t held_ = 0;
};

// What a reading took, given back however it ends.
class Lease {
public:
	Lease(Budget &budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes)
	{
		budget_.take(bytes_);
	}
	~Lease()
	{
		budget_.give(bytes_);
	}
	Lease(const Lease &) = delete;
	Lease &operator=(const Lease &) = delete;

private:
	Budget &budget_;
	std::uint64_t bytes_;
};

// The run's: 1 GiB.
Budget &archiveBudget();

} // namespace scan
