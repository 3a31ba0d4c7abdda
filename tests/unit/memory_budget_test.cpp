// The memory that threads judging archives share: a take that does not fit
// waits for what others give back, and one bigger than the whole bound is
// taken alone.
#include "scan/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr std::uint64_t MiB = std::uint64_t{1} << 20U;

struct Waiting {
	const char *name;
	std::uint64_t held;  // by another reading first
	std::uint64_t taken; // then by this one
	bool waits;
};

void PrintTo(const Waiting &c, std::ostream *os)
{
	*os << c.name;
}

class BudgetTake : public testing::TestWithParam<Waiting> {};

TEST_P(BudgetTake, WaitsWhereItDoesNotFit)
{
	const Waiting &c = GetParam();
	scan::Budget budget(1024 * MiB);
	budget.take(c.held);
	std::atomic<bool> got{false};
	std::thread other([&] {
		budget.take(c.taken);
		got = true;
	});
	// Long enough for a take that does not wait to have been made.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_EQ(got.load(), !c.waits);
	budget.give(c.held);
	other.join();
	EXPECT_TRUE(got.load());
	EXPECT_EQ(budget.held(), c.taken);
}

INSTANTIATE_TEST_SUITE_P(Table, BudgetTake,
			 testing::Values(Waiting{"fits", 700 * MiB, 324 * MiB, false},
					 Waiting{"past_the_bound", 700 * MiB, 325 * MiB, true},
					 Waiting{"alone_past_the_bound", 0, 4096 * MiB, false},
					 Waiting{"beside_one_past_the_bound", 4096 * MiB, 1, true}),
			 [](const testing::TestParamInfo<Waiting> &p) {
				 return std::string(p.param.name);
			 });

} // namespace
