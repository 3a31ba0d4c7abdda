// Whether a tar ended with its end-of-archive block, from the offsets of
// the reading and the sizes that the headers give, whatever they are.
#include "scan/tar_end.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

struct Header {
	std::int64_t consumed;
	bool sized;
	std::int64_t size;
};

struct TarCase {
	const char *name;
	std::vector<Header> headers;
	std::int64_t end;
	bool cut;
};

constexpr std::int64_t Most = std::numeric_limits<std::int64_t>::max();

void PrintTo(const TarCase &c, std::ostream *os)
{
	*os << c.name;
}

class TarEndCases : public testing::TestWithParam<TarCase> {};

TEST_P(TarEndCases, Cut)
{
	const TarCase &c = GetParam();
	scan::TarEnd end;
	for (const Header &h : c.headers) {
		end.header(h.consumed, h.sized, h.size);
	}
	EXPECT_EQ(end.cut(c.end), c.cut);
}

INSTANTIATE_TEST_SUITE_P(
	Table, TarEndCases,
	testing::Values(
		// One member of 100 bytes, its header read at 512: its data
		// padded ends at 1024, then the end block.
		TarCase{"EndBlock", {{512, true, 100}}, 1536, false},
		TarCase{"TwoEndBlocks", {{512, true, 100}}, 2048, false},
		TarCase{"NoEndBlock", {{512, true, 100}}, 1024, true},
		TarCase{"PartOfEndBlock", {{512, true, 100}}, 1535, true},
		TarCase{"DataWholeBlocks", {{512, true, 1024}}, 1536, true},
		TarCase{"DataWholeBlocksEnded", {{512, true, 1024}}, 2048, false},
		TarCase{"Empty", {{512, true, 0}}, 512, true},
		TarCase{"EmptyEnded", {{512, true, 0}}, 1024, false},
		// The last member decides.
		TarCase{"LastMember", {{512, true, 100}, {1536, true, 10}}, 2048, true},
		TarCase{"LastMemberEnded", {{512, true, 100}, {1536, true, 10}}, 2560, false},
		// A member whose data's end is not known (sparse, or no size)
		// leaves every end unknown, before the last member too.
		TarCase{"Unsized", {{512, false, 0}}, 512, false},
		TarCase{"UnsizedEarlier", {{512, false, 0}, {1536, true, 10}}, 2048, false},
		// What headers may claim: no sum overflows.
		TarCase{"Negative", {{512, true, -1}}, 512, false},
		TarCase{"Huge", {{512, true, Most}}, Most, true},
		TarCase{"HugeOffset", {{Most, true, 1}}, Most, true},
		TarCase{"NegativeOffset", {{-5, true, 1}}, 0, false},
		TarCase{"NoHeaderNoBlock", {}, 0, true}, TarCase{"NoHeaderEnded", {}, 1024, false},
		TarCase{"EndBeforeAll",
			{{512, true, 100}},
			std::numeric_limits<std::int64_t>::min(),
			true}),
	[](const testing::TestParamInfo<TarCase> &p) { return std::string(p.param.name); });

} // namespace
