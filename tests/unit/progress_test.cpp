// The progress line fitted to the terminal's width: one row, how far the
// run has come first, then the file in hand cut at its start, never inside
// a character, then what else fits whole.
#include "scan/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FitCase {
	const char *label;
	std::size_t columns;
	std::string reading;
	std::string line;
	bool walked = true;
};

void PrintTo(const FitCase &c, std::ostream *os)
{
	*os << c.label;
}

class Fitted : public testing::TestWithParam<FitCase> {};

TEST_P(Fitted, ToTheWidth)
{
	const FitCase &c = GetParam();
	scan::Moment m;
	m.written = 1234;
	m.found = 3061;
	m.walked = c.walked;
	m.tally.gbdk = 1200;
	m.tally.asms = 30;
	m.tally.failed = 4;
	m.elapsed = 31;
	m.reading = c.reading;
	const std::string line = scan::progressLine(m, nullptr, c.columns);
	EXPECT_EQ(line, c.line);
	if (c.columns > 0) {
		// The last column free: a terminal may wrap on writing it.
		EXPECT_LT(scan::columnsOf(line), c.columns) << line;
	}
}

const std::string Counts = "1234 of 3061 files (40%)";
const std::string Time = "; 31.0 s, about 46 s left";
const std::string Summary = "; 1234 images: 1200 GBDK, 30 ASM, 4 failed";
const std::string Rate = "; 40 files/s";
// Four wide characters (two columns each, three bytes) and a narrow one of
// two bytes.
const std::string Wide = "roms/\xe3\x83\x9d\xe3\x82\xb1\xe3\x83\xa2\xe3\x83\xb3/\xc3\xa9.gb";

INSTANTIATE_TEST_SUITE_P(
	Table, Fitted,
	testing::Values(
		// Unknown width (not a terminal): all of it.
		FitCase{"Unknown", 0, "", Counts + Time + Summary + Rate},
		FitCase{"UnknownReading", 0, "roms/a.gb",
			Counts + "; reading roms/a.gb" + Time + Summary + Rate},
		FitCase{"Wide", 200, "", Counts + Time + Summary + Rate},
		// What does not fit whole is left out, and all after it.
		FitCase{"Eighty", 80, "", Counts + Time}, FitCase{"Forty", 40, "", Counts},
		FitCase{"WalkGoesOn", 40, "", "1234 of 3061 files found so far; 31.0 s", false},
		FitCase{"NarrowerThanTheCounts", 10, "", "1234 of 3"},
		FitCase{"OneColumnDrawsNothing", 1, "", ""},
		// The file in hand comes before the rest, cut at its start.
		FitCase{"ReadingFits", 60, Wide, Counts + "; reading " + Wide},
		FitCase{"ReadingThenTheRest", 80, Wide, Counts + "; reading " + Wide + Time},
		FitCase{"ReadingCut", 45, Wide, Counts + "; reading ...\xe3\x83\xb3/\xc3\xa9.gb"},
		// A wide character that would take the line one column over goes
		// whole.
		FitCase{"ReadingCutBeforeAWideOne", 44, Wide, Counts + "; reading .../\xc3\xa9.gb"},
		FitCase{"ReadingCutToItsEnd", 40, Wide, Counts + "; reading ...gb"},
		// Bytes that are not UTF-8 take a column each.
		FitCase{"ReadingNotUtf8", 43, "x/bad\xff\xfe.gb",
			Counts + "; reading ...\xff\xfe.gb"},
		// Controls are escaped before the line is fitted.
		FitCase{"ReadingEscaped", 80, "a\x1b.gb", Counts + "; reading a\\x1B.gb" + Time},
		// No room for any of the name: none of it.
		FitCase{"NoRoomToRead", 37, Wide, Counts}),
	[](const testing::TestParamInfo<FitCase> &p) { return std::string(p.param.label); });

} // namespace
