// What sorting plans for each kind of judged task, before any file is
// looked at: where an image goes, and why one stays.
#include "scan/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scan::Kind;
using scan::Member;
using scan::Outcome;
using scan::Placement;
using scan::Plan;
using Action = Plan::Action;
using Why = Plan::Why;
using Result = Placement::Result;

// Fills in a name and a verdict and leaves every other field at its default, so a case in the
// table can't depend on a member's reason or sums.
Member member(const std::string &name, Outcome outcome)
{
	Member m;
	m.name = name;
	m.outcome = outcome;
	return m;
}

// One row of the table. The rows are filled by position, so a field added in the middle shifts
// every value after it; a new one belongs at the end, with a default. The first eight fields say
// what is given to the planner, the rest what must come back.
struct PlanCase {
	const char *name;
	Kind kind;
	std::string path; // under the PATH roms, or roms itself
	Outcome outcome;
	std::vector<Member> members;
	scan::Sort sort;
	scan::Only only;
	// False leaves the task's identity at its default, and the plan must then fail with
	// Why::Unknown, as UnknownFileFails does, though it still names a destination.
	bool identityKnown;
	// What is planned.
	Action action;
	Why why;
	// True just for an archive that really goes. ArchiveOfOneUnwanted also holds a single image
	// but stays, so it expects false.
	bool whole;
	// Empty when nothing is to go anywhere; the test then skips the name and the verdict.
	std::string destination;
	// The folders between the PATH and the file, outermost first: roms/a/b/c.gb under roms gives a
	// and b, and roms/c.gb gives none.
	std::vector<std::string> folders;
	// What it comes to before any file is looked at.
	Result result;
	std::string reason;
	bool silent;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of PlanCase. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const PlanCase &c, std::ostream *os)
{
	*os << c.name;
}

class Plans : public testing::TestWithParam<PlanCase> {};

TEST_P(Plans, Planned)
{
	const PlanCase &c = GetParam();
	scan::Options options;
	options.sort = c.sort;
	options.only = c.only;
	// The trailing slash is not the destination's.
	options.sortTo = "out/sorted/";
	// Two PATHs, with the one in use second, so that task.root has to be followed: a plan that
	// took the first PATH would measure the folders from "x" and not from "roms".
	options.paths = {"x", "roms"};
	scan::Task task;
	task.kind = c.kind;
	task.root = 1;
	task.path = c.path;
	// For the case whose path is "roms" itself the name is "roms" too, which is why its
	// destination ends in GBDK/roms with no folders.
	task.name = scan::baseOf(c.path);
	// The archive cases all give Failed here, so a destination under ASM, as in
	// ArchiveOfOneGoesWhole, can have come from the member's verdict alone.
	task.outcome = c.outcome;
	task.members = c.members;
	if (c.identityKnown) {
		task.identity = {1, 2};
	}
	const Plan p = scan::plan(task, options);
	EXPECT_EQ(p.action, c.action);
	EXPECT_EQ(p.why, c.why);
	EXPECT_EQ(p.whole, c.whole);
	EXPECT_EQ(p.destination, c.destination);
	EXPECT_EQ(p.folders, c.folders);
	if (!c.destination.empty()) {
		EXPECT_EQ(p.name, task.name);
		// "out/sorted/" is 11 characters long, so the verdict's folder starts at 11 and ends at
		// the next slash. For out/sorted/GBDK/a/b/c.gb that slash is at 15, and the 4 characters
		// between are GBDK. Changing sortTo above means changing the 11 as well.
		EXPECT_EQ(p.verdict, c.destination.substr(11, c.destination.find('/', 11) - 11));
	}
	// Taken from the plan alone, with no file touched. An image that can go has Result::None here,
	// since nothing has been placed yet; Left and Failed appear where the plan already settles the
	// matter.
	const Placement placed = p.placement();
	EXPECT_EQ(placed.result, c.result);
	EXPECT_EQ(placed.reason, c.reason);
	// True in BrokenArchive alone: the placement still carries its reason, but marks it as not to
	// be said.
	EXPECT_EQ(placed.silent, c.silent);
	EXPECT_EQ(placed.whole, c.whole);
	EXPECT_EQ(placed.destination, c.destination);
}

// Short names for the table's columns. Move and Copy here are values of scan::Sort; the planned
// action is another type and is written out as Action::Move or Action::Copy.
constexpr auto Move = scan::Sort::Move;
constexpr auto Copy = scan::Sort::Copy;
constexpr auto All = scan::Only::All;
constexpr auto G = Outcome::Gbdk;
constexpr auto A = Outcome::Asm;
constexpr auto F = Outcome::Failed;
const std::vector<Member> none;

// The function at the end makes each case's name part of the test's name, as in
// Table/Plans.Planned/ImageMoved. GoogleTest needs these to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
	Table, Plans,
	testing::Values(PlanCase{"ImageMoved",
				 Kind::Image,
				 "roms/a/b/c.gb",
				 G,
				 none,
				 Move,
				 All,
				 true,
				 Action::Move,
				 Why::Nothing,
				 false,
				 "out/sorted/GBDK/a/b/c.gb",
				 {"a", "b"},
				 Result::None,
				 "",
				 false},
			PlanCase{"ImageCopied",
				 Kind::Image,
				 "roms/c.gb",
				 A,
				 none,
				 Copy,
				 All,
				 true,
				 Action::Copy,
				 Why::Nothing,
				 false,
				 "out/sorted/ASM/c.gb",
				 {},
				 Result::None,
				 "",
				 false},
			// An image given itself as a PATH goes to the top of its folder.
			PlanCase{"PathItselfByItsName",
				 Kind::Image,
				 "roms",
				 G,
				 none,
				 Move,
				 All,
				 true,
				 Action::Move,
				 Why::Nothing,
				 false,
				 "out/sorted/GBDK/roms",
				 {},
				 Result::None,
				 "",
				 false},
			PlanCase{"OnlyKeepsOut",
				 Kind::Image,
				 "roms/k.gb",
				 A,
				 none,
				 Move,
				 scan::Only::Gbdk,
				 true,
				 Action::Leave,
				 Why::Unwanted,
				 false,
				 "",
				 {},
				 Result::None,
				 "",
				 false},
			PlanCase{"OnlyLetsThrough",
				 Kind::Image,
				 "roms/k.gb",
				 A,
				 none,
				 Copy,
				 scan::Only::Asm,
				 true,
				 Action::Copy,
				 Why::Nothing,
				 false,
				 "out/sorted/ASM/k.gb",
				 {},
				 Result::None,
				 "",
				 false},
			PlanCase{"UnjudgedStays",
				 Kind::Image,
				 "roms/k.gb",
				 F,
				 none,
				 Move,
				 All,
				 true,
				 Action::Leave,
				 Why::Unjudged,
				 false,
				 "",
				 {},
				 Result::None,
				 "",
				 false},
			PlanCase{"UnknownFileFails",
				 Kind::Image,
				 "roms/k.gb",
				 G,
				 none,
				 Copy,
				 All,
				 false,
				 Action::Fail,
				 Why::Unknown,
				 false,
				 "out/sorted/GBDK/k.gb",
				 {},
				 Result::Failed,
				 "cannot tell which file was judged",
				 false},
			PlanCase{"StreamNotSorted",
				 Kind::Stream,
				 "roms/fifo.gb",
				 G,
				 none,
				 Move,
				 All,
				 true,
				 Action::None,
				 Why::Nothing,
				 false,
				 "",
				 {},
				 Result::None,
				 "",
				 false},
			PlanCase{"WalkFailureNotSorted",
				 Kind::Failure,
				 "roms/d",
				 F,
				 none,
				 Move,
				 All,
				 true,
				 Action::None,
				 Why::Nothing,
				 false,
				 "",
				 {},
				 Result::None,
				 "",
				 false},
			PlanCase{"NoSorting",
				 Kind::Image,
				 "roms/g.gb",
				 G,
				 none,
				 scan::Sort::None,
				 All,
				 true,
				 Action::None,
				 Why::Nothing,
				 false,
				 "",
				 {},
				 Result::None,
				 "",
				 false},
			// An archive of one image goes whole, by that image's verdict,
			// whatever else it holds.
			PlanCase{"ArchiveOfOneGoesWhole",
				 Kind::Archive,
				 "roms/set/one.zip",
				 F,
				 {member("d/x.gb", A)},
				 Move,
				 All,
				 true,
				 Action::Move,
				 Why::Nothing,
				 true,
				 "out/sorted/ASM/set/one.zip",
				 {"set"},
				 Result::None,
				 "",
				 false},
			PlanCase{"ArchiveOfOneUnwanted",
				 Kind::Archive,
				 "roms/one.zip",
				 F,
				 {member("x.gb", A)},
				 Copy,
				 scan::Only::Gbdk,
				 true,
				 Action::Leave,
				 Why::Unwanted,
				 false,
				 "",
				 {},
				 Result::None,
				 "",
				 false},
			PlanCase{"ArchiveOfOneUnjudged",
				 Kind::Archive,
				 "roms/locked.zip",
				 F,
				 {member("s.gb", F)},
				 Move,
				 All,
				 true,
				 Action::Leave,
				 Why::Unjudged,
				 false,
				 "",
				 {},
				 Result::None,
				 "",
				 false},
			PlanCase{"ArchiveOfSeveralStays",
				 Kind::Archive,
				 "roms/two.zip",
				 F,
				 {member("a.gb", G), member("b.gb", F), member("c.gb", A)},
				 Move,
				 All,
				 true,
				 Action::Leave,
				 Why::Several,
				 false,
				 "",
				 {},
				 Result::Left,
				 "3 images inside",
				 false},
			PlanCase{"ArchiveOfNoneStays",
				 Kind::Archive,
				 "roms/zero.zip",
				 F,
				 none,
				 Copy,
				 All,
				 true,
				 Action::Leave,
				 Why::NoImage,
				 false,
				 "",
				 {},
				 Result::Left,
				 "no image inside",
				 false},
			// Said by the archive's own failure, not again.
			PlanCase{"BrokenArchiveStays",
				 Kind::Archive,
				 "roms/bad.zip",
				 F,
				 {member("x.gb", G), member("", F)},
				 Move,
				 All,
				 true,
				 Action::Leave,
				 Why::Broken,
				 false,
				 "",
				 {},
				 Result::Left,
				 "the archive could not be read whole",
				 true}),
	[](const testing::TestParamInfo<PlanCase> &p) { return std::string(p.param.name); });

} // namespace
