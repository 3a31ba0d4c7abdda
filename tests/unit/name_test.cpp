// The naming stage: which entries each image is given, and when it is
// renamed; and the DATs read for it, or refused with the file and line.
#include "scan/name.h"
#include "scan/sums.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace scan {

void PrintTo(const Named &n, std::ostream *os)
{
	*os << "{" << n.ref.dat << "," << n.ref.entry << (n.renamed ? ", renamed}" : "}");
}

} // namespace scan

namespace {

using scan::DatEntry;
using scan::DatRef;
using scan::Kind;
using scan::Member;
using scan::Named;
using scan::Outcome;
using scan::Sums;
using scan::Task;

Sums sumsOf(const std::string &bytes)
{
	scan::Summer summer;
	summer.add(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
	return summer.sums();
}

const std::string Hello = "hello image";
const std::string Other = "other image";

DatEntry entry(const std::string &game, const std::string &rom, const std::string &bytes,
	       bool sha1 = true)
{
	const Sums s = sumsOf(bytes);
	DatEntry e;
	e.game = game;
	e.rom = rom;
	e.size = s.size;
	e.hasCrc32 = true;
	e.crc32 = s.crc32;
	if (sha1) {
		e.sha1 = s.sha1;
	}
	return e;
}

// Two DATs: the first names Hello twice (two games of one ROM) and Other
// by its CRC-32 alone; the second names Hello again.
scan::DatIndex index()
{
	scan::Dat first;
	first.name = "first";
	first.entries = {entry("Hello (World)", "Hello (World).gb", Hello),
			 entry("Hello (Japan)", "Hello (Japan).gb", Hello),
			 entry("Other (Europe)", "Other (Europe).gb", Other, false)};
	scan::Dat second;
	second.name = "second";
	second.entries = {entry("Hello", "Hello (World).gb", Hello)};
	return scan::DatIndex({first, second});
}

struct LooseCase {
	const char *label;
	Kind kind;
	std::string path;
	Outcome outcome;
	std::string bytes;
	bool summed;
	std::vector<Named> named;
};

void PrintTo(const LooseCase &c, std::ostream *os)
{
	*os << c.label;
}

class NamedLoose : public testing::TestWithParam<LooseCase> {};

TEST_P(NamedLoose, ByItsSums)
{
	const LooseCase &c = GetParam();
	const scan::DatIndex dats = index();
	Task task;
	task.kind = c.kind;
	task.path = c.path;
	task.outcome = c.outcome;
	if (c.summed) {
		task.sums = sumsOf(c.bytes);
	}
	scan::name(task, dats);
	EXPECT_EQ(task.named, c.named);
}

constexpr auto G = Outcome::Gbdk;
constexpr auto A = Outcome::Asm;

INSTANTIATE_TEST_SUITE_P(
	Table, NamedLoose,
	testing::Values(
		// Every entry of every DAT, in their order; renamed against each
		// entry's own ROM name.
		LooseCase{"AsTheDatNamesIt",
			  Kind::Image,
			  "roms/Hello (World).gb",
			  G,
			  Hello,
			  true,
			  {{{0, 0}, false}, {{0, 1}, true}, {{1, 0}, false}}},
		LooseCase{"Renamed",
			  Kind::Image,
			  "roms/hello.gb",
			  G,
			  Hello,
			  true,
			  {{{0, 0}, true}, {{0, 1}, true}, {{1, 0}, true}}},
		// The folder is no part of the name; the case is.
		LooseCase{"CaseCounts",
			  Kind::Image,
			  "Other (EUROPE).gb",
			  A,
			  Other,
			  true,
			  {{{0, 2}, true}}},
		LooseCase{"ByCrcWhereNoSha1",
			  Kind::Image,
			  "x/Other (Europe).gb",
			  A,
			  Other,
			  true,
			  {{{0, 2}, false}}},
		LooseCase{"Unknown", Kind::Image, "roms/u.gb", A, "unknown", true, {}},
		LooseCase{"OneByteMore", Kind::Image, "roms/u.gb", A, Hello + "!", true, {}},
		LooseCase{"Unjudged",
			  Kind::Image,
			  "roms/Hello (World).gb",
			  Outcome::Failed,
			  Hello,
			  true,
			  {}},
		// A FIFO has no sums: not matched, whatever its bytes.
		LooseCase{"NoSums", Kind::Stream, "Hello (World).gb", G, Hello, false, {}}),
	[](const testing::TestParamInfo<LooseCase> &p) { return std::string(p.param.label); });

Member member(const std::string &name, Outcome outcome, const std::string &bytes)
{
	Member m;
	m.name = name;
	m.outcome = outcome;
	m.sums = sumsOf(bytes);
	return m;
}

// Each member judged by its own sums and its last name inside the archive,
// not the archive's; a failed member, and the archive's own failure, are
// given nothing.
TEST(NamedMembers, EachByItsOwn)
{
	const scan::DatIndex dats = index();
	Task task;
	task.kind = Kind::Archive;
	task.path = "roms/Other (Europe).gb.zip";
	task.members = {member("d/Other (Europe).gb", A, Other),
			member("Hello (Japan).gb", G, Hello),
			member("Other (Europe).gb", Outcome::Failed, Other),
			member("", Outcome::Failed, Other), member("x.gb", A, "nothing known")};
	scan::name(task, dats);
	EXPECT_EQ(task.members[0].named, (std::vector<Named>{{{0, 2}, false}}));
	EXPECT_EQ(task.members[1].named,
		  (std::vector<Named>{{{0, 0}, true}, {{0, 1}, false}, {{1, 0}, true}}));
	EXPECT_TRUE(task.members[2].named.empty());
	EXPECT_TRUE(task.members[3].named.empty());
	EXPECT_TRUE(task.members[4].named.empty());
	EXPECT_TRUE(task.named.empty());
}

// ---- The DATs read -----------------------------------------------------------------

class ReadDats : public testing::Test {
protected:
	void SetUp() override
	{
		scratch.emplace("romtell-name-test-");
	}
	void TearDown() override
	{
		scratch.reset();
	}
	std::optional<romtell::test::Scratch> scratch;
};

const std::string GoodXml =
	"<?xml version=\"1.0\"?>\n<datafile><header><name>Set</name></header>\n"
	"<game name=\"g\"><rom name=\"g.gb\" size=\"1\" crc=\"00000000\"/></game>\n"
	"</datafile>\n";
const std::string GoodText = "game (\n\tname \"t\"\n\trom ( name t.gb size 2 crc 01234567 )\n)\n";

// Each DAT by its header's name, or its file's where it has none, in the
// order given.
TEST_F(ReadDats, InTheirOrder)
{
	romtell::test::put("a.dat", GoodXml);
	romtell::test::put("d/no-name.dat", GoodText);
	std::string error = "before";
	const scan::DatIndex dats = scan::readDats({"a.dat", "d/no-name.dat"}, error);
	EXPECT_EQ(error, "");
	ASSERT_EQ(dats.dats().size(), 2U);
	EXPECT_EQ(dats.dats()[0].name, "Set");
	EXPECT_EQ(dats.dats()[1].name, "no-name.dat");
	EXPECT_EQ(dats.entry(DatRef{1, 0}).rom, "t.gb");
}

// The first DAT that cannot be taken says why, with its line where one is
// to blame, and nothing is indexed.
TEST_F(ReadDats, RefusedWithFileAndLine)
{
	romtell::test::put("a.dat", GoodXml);
	romtell::test::put("empty.dat", "<?xml version=\"1.0\"?>\n<datafile>\n</datafile>\n");
	// One ROM, 64 times over: with a.dat's, 65 entries that one image matches.
	std::string same = "<?xml version=\"1.0\"?>\n<datafile>\n";
	for (int i = 0; i < 64; ++i) {
		same += "<game name=\"g" + std::to_string(i) +
			"\"><rom name=\"g.gb\" size=\"1\" crc=\"00000000\"/></game>\n";
	}
	romtell::test::put("same.dat", same + "</datafile>\n");
	romtell::test::put("broken.dat", "game (\n\tname \"t\"\n\trom ( name t.gb size x )\n)\n");
	struct Row {
		std::vector<std::string> files;
		std::string error;
	};
	for (const Row &r :
	     {Row{{"a.dat", "empty.dat"}, "empty.dat:4: no ROM entries"},
	      Row{{"broken.dat", "a.dat"},
		  "broken.dat:3: a ROM's size is not a decimal number of at most 64 bits: \"x\""},
	      Row{{"a.dat", "gone.dat"}, "gone.dat: No such file or directory"},
	      Row{{"a.dat", "same.dat"},
		  "same.dat: more than 64 ROMs of the same size and checksum, in this DAT and "
		  "those before it"}}) {
		std::string error;
		const scan::DatIndex dats = scan::readDats(r.files, error);
		EXPECT_EQ(error, r.error);
		EXPECT_TRUE(dats.dats().empty());
	}
}

} // namespace
