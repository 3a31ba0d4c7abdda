// How many threads judge without --jobs, and how the descriptors are shared
// out between the pipeline and the walk's reading ahead.
#include "scan/budget.h"
#include "scan/pipeline.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>

namespace {

struct JudgesCase {
	const char *name;
	std::optional<double> busy; // processor time over wall time; none yet
	unsigned processors;
	unsigned jobs;
	std::size_t judges;
};

// ctest lists each case by what tells it apart.
void PrintTo(const JudgesCase &c, std::ostream *os)
{
	*os << c.name;
}

class Judges : public testing::TestWithParam<JudgesCase> {};

TEST_P(Judges, ForWhatIsMeasured)
{
	const JudgesCase &c = GetParam();
	EXPECT_EQ(scan::judges(c.busy, c.processors, c.jobs), c.judges);
}

INSTANTIATE_TEST_SUITE_P(
	Table, Judges,
	testing::Values(
		// A warm cache, or nothing measured yet: a processor each but
		// the writer's, two on two, none on one, and no more than the
		// descriptor table's lock lets work on many.
		JudgesCase{"OneProcessorNothingMeasured", std::nullopt, 1, 32, 0},
		JudgesCase{"OneProcessorWarm", 0.95, 1, 32, 0},
		JudgesCase{"TwoProcessorsWarm", 0.95, 2, 32, 2},
		JudgesCase{"ThreeProcessorsWarm", 0.95, 3, 32, 2},
		JudgesCase{"FiveProcessorsNothingMeasured", std::nullopt, 5, 32, 4},
		JudgesCase{"FiveProcessorsWarm", 0.9, 5, 32, 4},
		JudgesCase{"FifteenProcessorsWarm", 1.0, 15, 32, 6},
		JudgesCase{"ManyProcessorsWarm", 1.0, 128, 128, 6},
		JudgesCase{"HalfBusyIsWarm", 0.5, 5, 32, 4},
		// Waiting on the storage: all of them, one processor included.
		JudgesCase{"JustUnderHalfBusy", 0.49, 5, 64, 64},
		JudgesCase{"OneProcessorWaiting", 0.2, 1, 64, 64},
		JudgesCase{"NeverComputing", 0.0, 2, 1024, 1024},
		// No more than jobs, and none with one.
		JudgesCase{"WarmBeyondJobs", 1.0, 15, 4, 4}, JudgesCase{"OneJob", 0.1, 5, 1, 0}),
	[](const testing::TestParamInfo<JudgesCase> &c) { return c.param.name; });

struct BudgetCase {
	const char *name;
	std::size_t limit; // sys::openFileLimit(): -1 for none
	std::size_t folders;
	std::size_t readAhead;
};

// ctest lists each case by what tells it apart.
void PrintTo(const BudgetCase &c, std::ostream *os)
{
	*os << c.name;
}

class Budget : public testing::TestWithParam<BudgetCase> {};

TEST_P(Budget, SharedOut)
{
	const BudgetCase &c = GetParam();
	EXPECT_EQ(scan::budget::folders(c.limit), c.folders);
	EXPECT_EQ(scan::budget::readAhead(c.limit), c.readAhead);
	// Together they leave at least half to the walk's depth, the archives
	// and the sorter.
	if (c.limit != static_cast<std::size_t>(-1) && c.limit >= 16) {
		EXPECT_LE(c.folders + c.readAhead, c.limit / 2);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, Budget,
	testing::Values(BudgetCase{"NoLimit", static_cast<std::size_t>(-1), 256, 32},
			BudgetCase{"Common", 1024, 256, 32},
			BudgetCase{"Raised", std::size_t{1} << 20U, std::size_t{1} << 18U, 32},
			BudgetCase{"Small", 64, 16, 4}, BudgetCase{"Tiny", 20, 8, 1},
			BudgetCase{"TooFewToReadAhead", 8, 8, 0}),
	[](const testing::TestParamInfo<BudgetCase> &c) { return c.param.name; });

} // namespace
