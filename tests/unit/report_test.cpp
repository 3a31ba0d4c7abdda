// What the report writes and counts for each kind of task, from the
// placement sorting gave it: an archive that goes whole has its one
// image's line, one that stays says so once, and each failure is counted
// once, as what failed.
#include "scan/dat.h"
#include "scan/report.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using scan::Kind;
using scan::Member;
using scan::Outcome;
using scan::Placement;
using scan::Task;
using Result = Placement::Result;

// An empty name stands for the archive's own failure and not for an image in it: BrokenArchive
// gives one with the reason "truncated", which is reported against roms/t itself and counted as an
// archive's.
Member member(const std::string &name, Outcome outcome, const std::string &reason = "")
{
	Member m;
	m.name = name;
	m.outcome = outcome;
	m.reason = reason;
	return m;
}

// The three flags are positional and easy to swap: whole, then silent, then already. An image
// already in place is written as placement(Result::Placed, "", false, false, true).
Placement placement(Result result, const std::string &reason = "", bool whole = false,
		    bool silent = false, bool already = false)
{
	Placement p;
	p.already = already;
	p.result = result;
	// The same for every case, even those that stay, so a line on standard output that says roms/t
	// shows that the destination is used just when the result is Placed. ImageMoved is judged ASM
	// and still expects this GBDK path: the report repeats the placement and doesn't work out a
	// folder of its own.
	p.destination = "out/GBDK/one.zip";
	p.reason = reason;
	p.whole = whole;
	p.silent = silent;
	return p;
}

// The counts that the summary says, as one line to compare.
struct Counted {
	// Filled by position in the table. In ArchiveOfSeveralStays, {1, 1, 1, 0, 0, 2, 0, 0} is one
	// GBDK, one ASM, one failed and two left: the image that could not be judged counts as failed
	// and not as left. An image placed inside an archive counts in both placed and inArchives.
	std::uint64_t gbdk, asms, failed, placed, inArchives, left, archives, folders;
};

// EXPECT_EQ needs this to compare the counts in one go. A counter added to Counted must be added
// here and in PrintTo too, or a difference in it goes unseen.
bool operator==(const Counted &a, const Counted &b)
{
	return a.gbdk == b.gbdk && a.asms == b.asms && a.failed == b.failed &&
	       a.placed == b.placed && a.inArchives == b.inArchives && a.left == b.left &&
	       a.archives == b.archives && a.folders == b.folders;
}

void PrintTo(const Counted &c, std::ostream *os)
{
	*os << c.gbdk << " GBDK " << c.asms << " ASM " << c.failed << " failed " << c.placed
	    << " placed (" << c.inArchives << " in archives) " << c.left << " left " << c.archives
	    << " archives " << c.folders << " folders";
}

// Filled by position, with defaults for the last three fields, so most rows stop at anyFailure. A
// row ending in "false, 1" sets already, and one ending in "false, 0, 1, true" sets removed and
// dryRun.
struct ReportCase {
	const char *label;
	Kind kind;
	// Decides which counter a Kind::Failure goes to: failed for an image, archives for an archive,
	// folders for a folder.
	Task::Unit unit;
	Outcome outcome;
	std::vector<Member> members;
	Placement placed;
	std::string out;
	// What standard error holds before the closing summary, which the test cuts off first.
	std::string err;
	Counted counted;
	// Not the same as a failed count above zero. An image judged but not moved gives true with
	// failed at 0, while an archive with no image inside, or a folder that could not be removed,
	// gives false.
	bool anyFailure;
	// Counted apart: those already in place, and the folders removed.
	std::uint64_t already = 0;
	// A dry run counts the folders it would remove as well: FolderToRemove expects 1.
	std::uint64_t removed = 0;
	bool dryRun = false;
};

void PrintTo(const ReportCase &c, std::ostream *os)
{
	*os << c.label;
}

class Written : public testing::TestWithParam<ReportCase> {};

TEST_P(Written, AndCounted)
{
	const ReportCase &c = GetParam();
	scan::Options options;
	options.sort = scan::Sort::Move;
	options.sortTo = "out";
	options.only = scan::Only::All;
	// Standard error is compared exactly below, so a progress line in it would fail the case.
	options.progress = 0;
	// With this form each judged image is one bare path: the destination if it was placed,
	// otherwise where it is now, with a member written as archive/name, such as roms/t/x.gb.
	options.form = scan::Form::Paths;
	options.dryRun = c.dryRun;
	Task task;
	task.kind = c.kind;
	task.unit = c.unit;
	task.path = "roms/t";
	task.outcome = c.outcome;
	// Set for every case, not just those that print it. ArchiveWentWhole has a Failed outcome and
	// this reason yet expects nothing on standard error, so an archive task's own outcome must not
	// be reported as a failure.
	task.reason = "Permission denied";
	task.members = c.members;
	task.placement = c.placed;
	// Both captures start before the report is made and end after it is gone, so whatever its
	// constructor and destructor write is compared as well.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	scan::Tally t;
	bool failure = false;
	{
		scan::Report report(options);
		report.write(task);
		// The summary is written here, so this comes before the captures are read. The tally and
		// the failure flag are then kept in locals that outlive the report.
		report.finish();
		t = report.tally();
		failure = report.anyFailure();
	}
	std::string err = testing::internal::GetCapturedStderr();
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, c.out);
	// A sort ends with its summary, whatever standard error is.
	std::smatch summary;
	// An ASSERT, since the lines below use the match. Group 1 holds the counts without the elapsed
	// time, which differs from run to run; leaving out line breaks keeps the group within one
	// line.
	ASSERT_TRUE(std::regex_search(err, summary,
				      std::regex("romtell-scan: ([^\n]*), in [0-9]+\\.[0-9] s\n$")))
		<< err;
	// Must come before the erase: the match holds iterators into err, not a copy of its text. The
	// expected side is built from the same tally, so this checks that the report says its own
	// counts, while the numbers themselves are checked against the table below.
	EXPECT_EQ(summary[1].str(),
		  scan::format::summary(t, &scan::format::words(options.sort, options.dryRun)));
	// Cuts from the start of the summary to the end of the text, leaving just the messages about
	// the task. When there were none the match starts at 0 and err becomes empty.
	err.erase(static_cast<std::size_t>(summary.position(0)));
	EXPECT_EQ(err, c.err);
	// An image already in place adds to this and not to placed: ImageAlreadyInPlace expects 1 here
	// and 0 there.
	EXPECT_EQ(t.already, c.already);
	EXPECT_EQ(t.foldersRemoved, c.removed);
	// The outer parentheses are needed: the preprocessor would otherwise split the macro's
	// arguments at the commas inside the braces.
	EXPECT_EQ((Counted{t.gbdk, t.asms, t.failed, t.placed, t.placedInArchives, t.left,
			   t.archivesFailed, t.foldersFailed}),
		  c.counted);
	EXPECT_EQ(failure, c.anyFailure);
}

const std::vector<Member> none;
constexpr auto G = Outcome::Gbdk;
constexpr auto A = Outcome::Asm;
constexpr auto F = Outcome::Failed;
// The unit, not the kind: in a row such as "Kind::Image, Image" the second one is this.
constexpr auto Image = Task::Unit::Image;

// Each label becomes part of a test's name, so it must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
	Table, Written,
	testing::Values(
		ReportCase{"ArchiveWentWhole",
			   Kind::Archive,
			   Image,
			   F,
			   {member("x.gb", G)},
			   placement(Result::Placed, "", true),
			   "out/GBDK/one.zip\n",
			   "",
			   Counted{1, 0, 0, 1, 1, 0, 0, 0},
			   false},
		ReportCase{"ArchiveWholeTaken",
			   Kind::Archive,
			   Image,
			   F,
			   {member("x.gb", G)},
			   placement(Result::Left, "out/GBDK/one.zip is taken", true),
			   "roms/t/x.gb\n",
			   "romtell-scan: roms/t: not moved: out/GBDK/one.zip is taken\n",
			   Counted{1, 0, 0, 0, 0, 1, 0, 0},
			   true},
		// Unsorted, an archive of one image is its member's line.
		ReportCase{"ArchiveUnsorted",
			   Kind::Archive,
			   Image,
			   F,
			   {member("x.gb", A)},
			   placement(Result::None),
			   "roms/t/x.gb\n",
			   "",
			   Counted{0, 1, 0, 0, 0, 0, 0, 0},
			   false},
		ReportCase{"ArchiveOfSeveralStays",
			   Kind::Archive,
			   Image,
			   F,
			   {member("a.gb", G), member("b.gb", F, "encrypted"), member("c.gb", A)},
			   placement(Result::Left, "3 images inside"),
			   "roms/t/a.gb\nroms/t/c.gb\n",
			   "romtell-scan: roms/t/b.gb: encrypted\n"
			   "romtell-scan: roms/t: 3 images inside: left where it is\n",
			   Counted{1, 1, 1, 0, 0, 2, 0, 0},
			   true},
		ReportCase{"ArchiveOfNone", Kind::Archive, Image, F, none,
			   placement(Result::Left, "no image inside"), "",
			   "romtell-scan: roms/t: no image inside: left where it is\n",
			   Counted{0, 0, 0, 0, 0, 0, 0, 0}, false},
		// The archive's own failure says why its images stay, and is an
		// archive's, not an image's.
		ReportCase{
			"BrokenArchive",
			Kind::Archive,
			Image,
			F,
			{member("x.gb", G), member("", F, "truncated")},
			placement(Result::Left, "the archive could not be read whole", false, true),
			"roms/t/x.gb\n",
			"romtell-scan: roms/t: truncated\n",
			Counted{1, 0, 0, 0, 0, 1, 1, 0},
			true},
		ReportCase{"ArchiveUnreadable", Kind::Failure, Task::Unit::Archive, F, none,
			   placement(Result::None), "", "romtell-scan: roms/t: Permission denied\n",
			   Counted{0, 0, 0, 0, 0, 0, 1, 0}, true},
		ReportCase{"FolderUnreadable", Kind::Failure, Task::Unit::Folder, F, none,
			   placement(Result::None), "", "romtell-scan: roms/t: Permission denied\n",
			   Counted{0, 0, 0, 0, 0, 0, 0, 1}, true},
		ReportCase{"ImageUnreadable", Kind::Failure, Image, F, none,
			   placement(Result::None), "", "romtell-scan: roms/t: Permission denied\n",
			   Counted{0, 0, 1, 0, 0, 0, 0, 0}, true},
		ReportCase{"ImageUnjudged", Kind::Image, Image, F, none, placement(Result::None),
			   "", "romtell-scan: roms/t: Permission denied\n",
			   Counted{0, 0, 1, 0, 0, 0, 0, 0}, true},
		ReportCase{"ImageMoved", Kind::Image, Image, A, none, placement(Result::Placed),
			   "out/GBDK/one.zip\n", "", Counted{0, 1, 0, 1, 0, 0, 0, 0}, false},
		// Said once already, by the first image that did not fit.
		ReportCase{"ImageLeftSilently", Kind::Image, Image, G, none,
			   placement(Result::Left, "no space left on the destination", false, true),
			   "roms/t\n", "", Counted{1, 0, 0, 0, 0, 1, 0, 0}, true},
		ReportCase{"ImageFailedToMove", Kind::Image, Image, G, none,
			   placement(Result::Failed, "Read-only file system"), "roms/t\n",
			   "romtell-scan: roms/t: not moved: Read-only file system\n",
			   Counted{1, 0, 0, 0, 0, 1, 0, 0}, true},
		// The same bytes there already: placed, counted apart.
		ReportCase{"ImageAlreadyInPlace", Kind::Image, Image, A, none,
			   placement(Result::Placed, "", false, false, true), "out/GBDK/one.zip\n",
			   "", Counted{0, 1, 0, 0, 0, 0, 0, 0}, false, 1},
		ReportCase{"ArchiveAlreadyInPlace",
			   Kind::Archive,
			   Image,
			   F,
			   {member("x.gb", G)},
			   placement(Result::Placed, "", true, false, true),
			   "out/GBDK/one.zip\n",
			   "",
			   Counted{1, 0, 0, 0, 0, 0, 0, 0},
			   false,
			   1},
		// A folder the move emptied: counted, named by a dry run alone; one
		// that could not be removed says why, and the run's status stays.
		ReportCase{"FolderRemoved", Kind::Folder, Image, F, none, placement(Result::Placed),
			   "", "", Counted{0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 1},
		ReportCase{"FolderToRemove", Kind::Folder, Image, F, none,
			   placement(Result::Placed), "",
			   "romtell-scan: roms/t: would be removed, emptied by the move\n",
			   Counted{0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 1, true},
		ReportCase{
			"FolderNotRemoved", Kind::Folder, Image, F, none,
			placement(Result::Failed, "Device or resource busy"), "",
			"romtell-scan: roms/t: emptied, but not removed: Device or resource busy\n",
			Counted{0, 0, 0, 0, 0, 0, 0, 0}, false},
		ReportCase{"FolderStays", Kind::Folder, Image, F, none, placement(Result::None), "",
			   "", Counted{0, 0, 0, 0, 0, 0, 0, 0}, false}),
	[](const testing::TestParamInfo<ReportCase> &p) { return std::string(p.param.label); });

// ---- Games counted by the DATs -----------------------------------------------------

scan::DatEntry rom(const std::string &game, const std::string &name, std::uint64_t size,
		   bool summed = true)
{
	scan::DatEntry e;
	e.game = game;
	e.rom = name;
	e.size = size;
	// False makes an entry that has no sum to be matched by, and its game is then left out of the
	// DAT's count of games.
	e.hasCrc32 = summed;
	return e;
}

// Known, with a size and no checksum set. That is enough here, because each task is handed its
// matches in named.
scan::Sums sized(std::uint64_t size)
{
	scan::Sums s;
	s.known = true;
	s.size = size;
	return s;
}

// A game of two ROMs found by either, once, by the first image's verdict;
// one of no sums never counted; an image of no sums neither found nor in
// no DAT. With --missing, after the images, what was matched by none.
TEST(DatsCounted, GamesOnceByTheFirstImage)
{
	scan::Dat set;
	set.name = "Set";
	// The order matters: the tasks below refer to these entries by position, from two-a.gb at 0 to
	// asm.gb at 4. An entry put in the middle would shift the matches.
	set.entries = {rom("Two", "two-a.gb", 1), rom("Two", "two-b.gb", 2),
		       rom("Lost", "lost.gb", 3), rom("Unsummed", "u.gb", 4, false),
		       rom("Asm", "asm.gb", 5)};
	// The options keep a pointer to this index, so it has to outlive the report.
	const scan::DatIndex dats({set});
	scan::Options options;
	options.progress = 0;
	options.form = scan::Form::Lines;
	options.dats = &dats;
	options.missing = true;
	const auto image = [](const std::string &path, Outcome outcome, scan::Sums sums,
			      std::vector<scan::Named> named) {
		Task t;
		t.path = path;
		t.outcome = outcome;
		t.sums = std::move(sums);
		t.named = std::move(named);
		return t;
	};
	Task archive;
	archive.kind = Kind::Archive;
	archive.path = "a.zip";
	// two-b.gb is judged ASM on purpose. Its game, Two, was already found through two-a.gb as
	// GBDK, so this second match must change neither the number found nor the verdict counted.
	archive.members = {member("two-b.gb", A), member("x.gb", G)};
	archive.members[0].sums = sized(2);
	// The pair is the DAT and the entry in it: 0, 1 is two-b.gb in Set. The other member gets sums
	// but no match, so it counts as in no DAT.
	archive.members[0].named = {{{0, 1}, false}};
	archive.members[1].sums = sized(9);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	scan::Tally t;
	{
		scan::Report report(options);
		// Has to be written before the archive, since the first image found decides the verdict a
		// game is counted under.
		report.write(image("two-a.gb", G, sized(1), {{{0, 0}, false}}));
		report.write(archive);
		report.write(image("asm.gb", A, sized(5), {{{0, 4}, false}}));
		// Its sums are left unknown, so it can't be said to be missing from the DATs and must not
		// add to unnamed.
		report.write(image("fifo", G, scan::Sums{}, {}));
		report.write(image("new.gb", A, sized(6), {}));
		report.finish();
		t = report.tally();
	}
	(void)testing::internal::GetCapturedStderr();
	const std::string out = testing::internal::GetCapturedStdout();
	// An ASSERT, because the lines below index the first element.
	ASSERT_EQ(t.dats.size(), 1U);
	EXPECT_EQ(t.dats[0].name, "Set");
	// Two, Lost and Asm. The set names four games, but Unsummed has no sum to be found by. Two and
	// Asm are found, one under each verdict.
	EXPECT_EQ(t.dats[0].games, 3U);
	EXPECT_EQ(t.dats[0].found, 2U);
	EXPECT_EQ(t.dats[0].gbdk, 1U);
	EXPECT_EQ(t.dats[0].asms, 1U);
	// x.gb in the archive and new.gb: both have known sums and no match.
	EXPECT_EQ(t.unnamed, 2U);
	const std::string end = "missing: Lost -- lost.gb\n";
	// Stops the test if the output is shorter than the expected end; the subtraction below is
	// unsigned and would wrap, and substr would throw.
	ASSERT_GE(out.size(), end.size());
	EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
	// The first "missing:" must be the one that starts the last line, so there is just one such
	// line and it follows all the images. A line for u.gb, or for either ROM of Two, would fail
	// this.
	EXPECT_EQ(out.find("missing:"), out.size() - end.size()) << out;
}

} // namespace
