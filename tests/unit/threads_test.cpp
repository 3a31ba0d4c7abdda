// How the descriptors are shared out between the pipeline and the walk's
// reading ahead.
#include "scan/budget.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

struct BudgetCase {
	const char *name;
	std::size_t limit; // sys::openFileLimit(): -1 for none
	std::size_t folders;
	std::size_t readAhead;
};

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
