// The run's one flag for being stopped, set from a signal handler and read
// by every thread: a lock-free atomic is both safe in the handler and seen
// by the other threads.
#include "scan.h"

#include <atomic>

namespace {

std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

} // namespace

void scan::requestStop(int signal)
{
	stopSignal.store(signal, std::memory_order_relaxed);
}

int scan::stopRequest()
{
	return stopSignal.load(std::memory_order_relaxed);
}

bool scan::stopping()
{
	return stopRequest() != 0;
}
