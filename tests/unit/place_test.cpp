// What the file system decides in sorting, met in a scratch folder: what is
// in the way at the destination, a file that changed since it was judged,
// what a copy keeps of its image, and a dry run that says what the run
// then does and touches nothing.
#include "scan/place.h"
#include "scan/sort.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using scan::Placement;
using Result = Placement::Result;

// The placer never judges: any bytes stand for an image, so long as a copy
// cut short or shifted would not pass for whole.
const std::string G = [] {
	std::string b(512, '\0');
	for (std::size_t i = 0; i < b.size(); ++i) {
		b[i] = static_cast<char>(0x31 + i % 97);
	}
	return b;
}();
// As long as the image, a byte apart: only its bytes tell it from the image.
const std::string Other = [] {
	std::string b = G;
	b[300] = static_cast<char>(b[300] ^ 1);
	return b;
}();

void write(const fs::path &path, const std::string &bytes)
{
	fs::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

scan::Identity identityOf(const fs::path &path)
{
	struct stat st {};
	EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
	return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What is at the destination before the image comes.
enum class There {
	Nothing,
	OtherBytes,
	SameBytes, // another file, as an interrupted run leaves it
	SameFile,  // the image itself, under a second name
	Folder,
	Link, // to nowhere
	LinkToItself,
};

// What lies at a name: the bytes of a file, or a mark for anything else.
std::string at(const fs::path &path)
{
	const fs::file_status s = fs::symlink_status(path);
	if (fs::is_symlink(s)) {
		return "link";
	}
	if (fs::is_directory(s)) {
		return "folder";
	}
	return fs::exists(s) ? read(path) : "none";
}

// roms/g.gb, judged, and out/GBDK, open, in a folder the case removes.
class Scratch : public testing::Test {
protected:
	void SetUp() override
	{
		std::string tmpl = (fs::temp_directory_path() / "romtell-place-XXXXXX").string();
		ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
		root = tmpl;
		write(root / "roms/g.gb", G);
		fs::create_directories(root / "out/GBDK");
		image = root / "roms/g.gb";
		dest = root / "out/GBDK/g.gb";
	}
	void TearDown() override
	{
		std::error_code ignored;
		fs::remove_all(root, ignored);
	}

	void lay(There there)
	{
		switch (there) {
		case There::Nothing:
			break;
		case There::OtherBytes:
			write(dest, Other);
			break;
		case There::SameBytes:
			write(dest, G);
			break;
		case There::SameFile:
			fs::create_hard_link(image, dest);
			break;
		case There::Folder:
			fs::create_directories(dest / "keep");
			break;
		case There::Link:
			fs::create_symlink("nowhere", dest);
			break;
		case There::LinkToItself:
			fs::create_symlink("../../roms/g.gb", dest);
			break;
		}
	}

	int open(const fs::path &folder)
	{
		const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		EXPECT_GE(fd, 0) << folder;
		fds.emplace_back(fd);
		return fd;
	}

	scan::Source source()
	{
		return {open(root / "roms"), "g.gb", false, identityOf(image)};
	}
	scan::Target target()
	{
		return {open(root / "out/GBDK"), "g.gb", "out/GBDK/g.gb"};
	}

	struct Closed {
		explicit Closed(int f) : fd(f)
		{
		}
		~Closed()
		{
			close(fd);
		}
		Closed(const Closed &) = delete;
		Closed &operator=(const Closed &) = delete;
		int fd;
	};
	std::deque<Closed> fds;
	fs::path root;
	fs::path image;
	fs::path dest;
};

// ---- What is in the way --------------------------------------------------------

enum class How { Move, Copy, MoveByCopy, Look };

struct WayCase {
	const char *label;
	There there;
	How how;
	Result result;
	bool taken;        // the reason, where it stays: the destination is taken
	bool imageStays;   // at its old name, whole
	std::string after; // at the destination: its bytes, or a mark
};

void PrintTo(const WayCase &c, std::ostream *os)
{
	*os << c.label;
}

class InTheWay : public Scratch, public testing::WithParamInterface<WayCase> {};

TEST_P(InTheWay, Settled)
{
	const WayCase &c = GetParam();
	lay(c.there);
	const std::string before = at(dest);
	const int dir = open(root / "out");
	scan::Placer placer(dir, "out", false);
	Placement placed;
	switch (c.how) {
	case How::Move:
		placed = placer.move(source(), target());
		break;
	case How::Copy:
		placed = placer.copy(source(), target());
		break;
	case How::MoveByCopy:
		placed = placer.copy(source(), target(), true);
		break;
	case How::Look:
		placed = scan::look(source(), target());
		break;
	}
	EXPECT_EQ(placed.result, c.result);
	// Placed with nothing written is the same bytes there already.
	EXPECT_EQ(placed.already, c.there == There::SameBytes || c.there == There::SameFile);
	// An image that went has no reason said.
	if (c.result != Result::Placed) {
		EXPECT_EQ(placed.reason, c.taken ? "out/GBDK/g.gb is taken" : "");
	}
	EXPECT_EQ(placed.destination, "out/GBDK/g.gb");
	EXPECT_EQ(at(image), c.imageStays ? G : "none");
	EXPECT_EQ(at(dest), c.how == How::Look ? before : c.after);
	EXPECT_FALSE(fs::exists(root / "out" / scan::Temporaries) &&
		     !fs::is_empty(root / "out" / scan::Temporaries))
		<< "a temporary left behind";
}

constexpr auto Placed = Result::Placed;
constexpr auto Left = Result::Left;

INSTANTIATE_TEST_SUITE_P(
	Table, InTheWay,
	testing::Values(
		WayCase{"MoveToNothing", There::Nothing, How::Move, Placed, false, false, G},
		WayCase{"CopyToNothing", There::Nothing, How::Copy, Placed, false, true, G},
		WayCase{"MoveByCopyToNothing", There::Nothing, How::MoveByCopy, Placed, false,
			false, G},
		WayCase{"LookAtNothing", There::Nothing, How::Look, Placed, false, true, ""},
		// Never replaced, whatever holds the name.
		WayCase{"MoveToOther", There::OtherBytes, How::Move, Left, true, true, Other},
		WayCase{"CopyToOther", There::OtherBytes, How::Copy, Left, true, true, Other},
		WayCase{"MoveByCopyToOther", There::OtherBytes, How::MoveByCopy, Left, true, true,
			Other},
		WayCase{"LookAtOther", There::OtherBytes, How::Look, Left, true, true, ""},
		WayCase{"MoveToFolder", There::Folder, How::Move, Left, true, true, "folder"},
		WayCase{"CopyToFolder", There::Folder, How::Copy, Left, true, true, "folder"},
		WayCase{"LookAtFolder", There::Folder, How::Look, Left, true, true, ""},
		WayCase{"MoveToLink", There::Link, How::Move, Left, true, true, "link"},
		WayCase{"CopyToLink", There::Link, How::Copy, Left, true, true, "link"},
		WayCase{"LookAtLink", There::Link, How::Look, Left, true, true, ""},
		// A link is never looked through, to the image itself neither.
		WayCase{"MoveToLinkToItself", There::LinkToItself, How::Move, Left, true, true,
			"link"},
		WayCase{"CopyToLinkToItself", There::LinkToItself, How::Copy, Left, true, true,
			"link"},
		WayCase{"LookAtLinkToItself", There::LinkToItself, How::Look, Left, true, true, ""},
		// The same bytes are an earlier run's work: a move finishes.
		WayCase{"MoveToSameBytes", There::SameBytes, How::Move, Placed, false, false, G},
		WayCase{"CopyToSameBytes", There::SameBytes, How::Copy, Placed, false, true, G},
		WayCase{"MoveByCopyToSameBytes", There::SameBytes, How::MoveByCopy, Placed, false,
			false, G},
		WayCase{"LookAtSameBytes", There::SameBytes, How::Look, Placed, false, true, ""},
		WayCase{"MoveToItself", There::SameFile, How::Move, Placed, false, false, G},
		WayCase{"CopyToItself", There::SameFile, How::Copy, Placed, false, true, G},
		WayCase{"LookAtItself", There::SameFile, How::Look, Placed, false, true, ""}),
	[](const testing::TestParamInfo<WayCase> &p) { return std::string(p.param.label); });

// ---- The file that was judged ---------------------------------------------------

// The name holds another file than the one judged: nothing goes, and a
// move that took it gives it back.
TEST_F(Scratch, ChangedSinceJudged)
{
	write(root / "roms/judged.gb", Other);
	for (const How how : {How::Move, How::Copy, How::MoveByCopy}) {
		const int dir = open(root / "out");
		scan::Placer placer(dir, "out", false);
		scan::Source s = source();
		s.identity = identityOf(root / "roms/judged.gb");
		const Placement placed = how == How::Move
						 ? placer.move(s, target())
						 : placer.copy(s, target(), how == How::MoveByCopy);
		EXPECT_EQ(placed.result, Result::Failed);
		EXPECT_EQ(placed.reason, "changed since it was judged");
		EXPECT_EQ(at(image), G);
		EXPECT_EQ(at(dest), "none");
	}
}

// An image met where it belongs, as a walk of DIR itself meets it: it is in
// place, and stays there.
TEST_F(Scratch, AlreadyInPlace)
{
	write(dest, G);
	for (const How how : {How::Move, How::Copy, How::MoveByCopy}) {
		const int dir = open(root / "out");
		scan::Placer placer(dir, "out", false);
		const scan::Target t = target();
		const scan::Source s{t.folder, t.name, false, identityOf(dest)};
		const Placement placed = how == How::Move
						 ? placer.move(s, t)
						 : placer.copy(s, t, how == How::MoveByCopy);
		EXPECT_EQ(placed.result, Result::Placed);
		EXPECT_EQ(at(dest), G);
	}
}

// A move leaves a link that the walk followed; one it did not follow is not
// the walk's to give.
TEST_F(Scratch, LinkIsNotMoved)
{
	fs::create_symlink("g.gb", root / "roms/l.gb");
	scan::Source link{open(root / "roms"), "l.gb", true, identityOf(image)};
	EXPECT_TRUE(scan::isLink(link));
	link.follow = false;
	EXPECT_FALSE(scan::isLink(link));
	EXPECT_FALSE(scan::isLink(source()));
}

// ---- What a copy keeps ---------------------------------------------------------

struct KeptCase {
	mode_t mode;
	bool keepOwners;
	mode_t kept;
	uid_t owner;
};

// ctest lists each case by what tells it apart.
void PrintTo(const KeptCase &c, std::ostream *os)
{
	*os << std::oct << c.mode << (c.keepOwners ? " owners kept" : "") << std::dec;
}

class Kept : public Scratch, public testing::WithParamInterface<KeptCase> {};

// Set-ID bits go with the owner's name, or not at all; the mode and times
// are the image's.
TEST_P(Kept, ModeOwnerAndTimes)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "needs root to give a file to another user";
	}
	const KeptCase &c = GetParam();
	ASSERT_EQ(chown(image.c_str(), 65534, 65534), 0);
	ASSERT_EQ(chmod(image.c_str(), c.mode), 0);
	const std::array<timespec, 2> times = {timespec{1234567890, 5}, timespec{1234567891, 7}};
	ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times.data(), 0), 0);
	const int dir = open(root / "out");
	scan::Placer placer(dir, "out", c.keepOwners);
	ASSERT_EQ(placer.copy(source(), target()).result, Result::Placed);
	struct stat st {};
	ASSERT_EQ(lstat(dest.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, c.kept) << std::oct << c.mode;
	EXPECT_EQ(st.st_uid, c.owner);
	EXPECT_EQ(st.st_mtim.tv_sec, 1234567891);
	EXPECT_EQ(st.st_mtim.tv_nsec, 7);
}

INSTANTIATE_TEST_SUITE_P(
	Table, Kept,
	testing::Values(KeptCase{04755, false, 0755, 0}, KeptCase{02755, false, 0755, 0},
			KeptCase{06755, false, 0755, 0}, KeptCase{04755, true, 04755, 65534},
			KeptCase{06750, true, 06750, 65534}, KeptCase{0604, false, 0604, 0}));

// ---- The sorter: a dry run is the run, not carried out ---------------------------

struct SorterCase {
	const char *label;
	scan::Sort sort;
	bool folders; // DIR/GBDK/a made already
	There there;
	Result result;
	std::string reason;
};

void PrintTo(const SorterCase &c, std::ostream *os)
{
	*os << c.label;
}

class Sorted : public Scratch, public testing::WithParamInterface<SorterCase> {};

TEST_P(Sorted, DryRunSaysWhatTheRunDoes)
{
	const SorterCase &c = GetParam();
	write(root / "roms/a/k.gb", G);
	image = root / "roms/a/k.gb";
	dest = root / "out/sorted/GBDK/a/k.gb";
	fs::create_directories(root / "out/sorted");
	if (c.folders) {
		fs::create_directories(dest.parent_path());
	}
	lay(c.there);
	const std::string before = at(dest);
	scan::Task task;
	task.folder = std::make_shared<const scan::Folder>(scan::sys::Fd(
		::open((root / "roms/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
	task.name = "k.gb";
	task.path = (root / "roms/a/k.gb").string();
	task.outcome = scan::Outcome::Gbdk;
	task.identity = identityOf(image);
	scan::Options options;
	options.sort = c.sort;
	options.sortTo = (root / "out/sorted").string();
	options.paths = {(root / "roms").string()};
	const std::string destination = options.sortTo + "/GBDK/a/k.gb";
	Placement planned;
	{
		options.dryRun = true;
		scan::Sorter sorter(options);
		ASSERT_EQ(sorter.prepare(), "");
		scan::Task t = task;
		sorter.place(t);
		planned = t.placement;
	}
	EXPECT_EQ(at(image), G) << "the dry run moved it";
	EXPECT_EQ(at(dest), before) << "the dry run put something there";
	EXPECT_EQ(fs::exists(root / "out/sorted/GBDK"), c.folders) << "the dry run made a folder";
	options.dryRun = false;
	scan::Sorter sorter(options);
	ASSERT_EQ(sorter.prepare(), "");
	sorter.place(task);
	for (const Placement &p : {planned, task.placement}) {
		EXPECT_EQ(p.result, c.result);
		if (c.result != Result::Placed) {
			EXPECT_EQ(p.reason, destination + c.reason);
		}
		EXPECT_EQ(p.destination, destination);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Sorted,
			 testing::Values(SorterCase{"MoveIntoNewFolders", scan::Sort::Move, false,
						    There::Nothing, Result::Placed, ""},
					 SorterCase{"CopyIntoNewFolders", scan::Sort::Copy, false,
						    There::Nothing, Result::Placed, ""},
					 SorterCase{"Move", scan::Sort::Move, true, There::Nothing,
						    Result::Placed, ""},
					 SorterCase{"Copy", scan::Sort::Copy, true, There::Nothing,
						    Result::Placed, ""},
					 SorterCase{"MoveTaken", scan::Sort::Move, true,
						    There::OtherBytes, Result::Left, " is taken"},
					 SorterCase{"CopyToLink", scan::Sort::Copy, true,
						    There::LinkToItself, Result::Left, " is taken"},
					 SorterCase{"MoveSameBytes", scan::Sort::Move, true,
						    There::SameBytes, Result::Placed, ""}),
			 [](const testing::TestParamInfo<SorterCase> &p) {
				 return std::string(p.param.label);
			 });

} // namespace

namespace {

// ---- The sorter: folders a move emptied ------------------------------------------

// What the walk hands the sorter, in its order: each image with the folder
// that holds it, and each folder once it is left, with the folder above.
class Emptied : public Scratch {
protected:
	std::shared_ptr<const scan::Folder> held(const fs::path &folder)
	{
		return std::make_shared<const scan::Folder>(
			scan::sys::Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
	}
	scan::Task imageIn(const fs::path &folder, const std::string &name)
	{
		scan::Task t;
		t.folder = held(folder);
		t.name = name;
		t.path = (folder / name).string();
		t.outcome = scan::Outcome::Gbdk;
		t.identity = identityOf(folder / name);
		t.walked = true;
		return t;
	}
	// entries: what the walk listed in it; listed: the folder it listed,
	// where the name now leads elsewhere.
	scan::Task left(const fs::path &folder, std::size_t entries, const fs::path &listed = {})
	{
		scan::Task t;
		t.kind = scan::Kind::Folder;
		t.folder = held(folder.parent_path());
		t.name = folder.filename().string();
		t.path = folder.string();
		t.identity = identityOf(listed.empty() ? folder : listed);
		t.entries = entries;
		return t;
	}
};

// Only what the move emptied goes, the folders above it with it; a folder
// that holds something that stays, one empty before, a PATH, and a link
// where the folder was listed stay. A dry run says the same and removes
// nothing.
TEST_F(Emptied, OnlyWhatTheMoveEmptied)
{
	const fs::path roms = root / "roms";
	for (const char *name : {"full/a.gb", "part/a.gb", "nest/sub/a.gb", "target/a.gb"}) {
		write(roms / name, G);
	}
	write(roms / "part/keep.txt", "x");
	fs::create_directories(roms / "empty");
	fs::create_directory_symlink("target", roms / "linked");
	fs::create_directories(root / "out/sorted");
	scan::Options options;
	options.sort = scan::Sort::Move;
	options.sortTo = (root / "out/sorted").string();
	options.paths = {roms.string()};
	for (const bool dry : {true, false}) {
		SCOPED_TRACE(dry ? "dry run" : "run");
		options.dryRun = dry;
		scan::Sorter sorter(options);
		ASSERT_EQ(sorter.prepare(), "");
		std::vector<scan::Task> tasks;
		tasks.push_back(imageIn(roms / "full", "a.gb"));
		tasks.push_back(left(roms / "full", 1));
		tasks.push_back(imageIn(roms / "part", "a.gb"));
		tasks.push_back(left(roms / "part", 2));
		tasks.push_back(left(roms / "empty", 0));
		tasks.push_back(imageIn(roms / "nest/sub", "a.gb"));
		tasks.push_back(left(roms / "nest/sub", 1));
		tasks.push_back(left(roms / "nest", 1));
		tasks.push_back(imageIn(roms / "linked", "a.gb"));
		tasks.push_back(left(roms / "linked", 1, roms / "target"));
		std::map<std::string, Result> removed;
		for (scan::Task &t : tasks) {
			sorter.place(t);
			if (t.kind == scan::Kind::Folder) {
				removed[fs::path(t.path).lexically_relative(roms).string()] =
					t.placement.result;
			}
		}
		const std::map<std::string, Result> expected = {
			{"full", Result::Placed}, {"part", Result::None},
			{"empty", Result::None},  {"nest/sub", Result::Placed},
			{"nest", Result::Placed}, {"linked", Result::None}};
		EXPECT_EQ(removed, expected);
		EXPECT_EQ(fs::exists(roms / "full"), dry);
		EXPECT_EQ(fs::exists(roms / "nest"), dry);
		EXPECT_TRUE(fs::exists(roms / "part/keep.txt"));
		EXPECT_TRUE(fs::is_directory(roms / "empty"));
		EXPECT_TRUE(fs::is_symlink(roms / "linked"));
		EXPECT_TRUE(fs::is_directory(roms / "target"));
		EXPECT_TRUE(fs::is_directory(roms));
	}
}

} // namespace
