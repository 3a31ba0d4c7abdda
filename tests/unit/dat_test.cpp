// Reading DATs in both formats, within their limits, and matching images'
// sums against them.
#include "scan/dat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace {

using scan::RomStatus;

// Both sums are in lower case because that is how the reader must hand a SHA-1 back. The first XML
// and text cases write this one with capitals in the DAT and still expect exactly this string. The
// two constants stand above the table since globals of one source file are built in the order they
// are written, and the table's strings are put together from them.
const std::string sha1A = "0123456789abcdef0123456789abcdef01234567";
const std::string sha1B = "fedcba9876543210fedcba9876543210fedcba98";

// One ROM entry as a case expects it, compared field by field with the scan::DatEntry at the same
// position. Order counts, so a case lists its ROMs as the DAT does, and a ROM found in two games
// is listed twice.
struct Rom {
	std::string game;
	std::string rom;
	// Needs the full 64 bits: xml_largest_size expects 18446744073709551615 to be read, and
	// xml_overflowing_size, one more than that, to be refused instead of wrapping to 0.
	std::uint64_t size;
	// Kept as text so that no CRC at all can be told from a CRC of zero: "00000000" expects
	// hasCrc32 to be set and the number 0, while "" expects hasCrc32 to be clear.
	const char *crc; // "" where none
	std::string sha1;
	RomStatus status;
	std::string md5;
};

// A DAT's text with one of two outcomes. With roms filled, the entries and header are checked and
// line and reason are not looked at; with roms empty, line and reason are checked and header is
// not.
struct ReadCase {
	const char *name;
	std::string dat;
	std::vector<Rom> roms; // none: an error
	// Counted from 1 over the whole text. Input that ends too early is reported where it ends, so
	// a DAT whose fourth and last line closes with a newline gives 5.
	std::size_t line = 0;
	const char *reason = ""; // what the error's reason says
	// The name that the DAT gives itself in its header. A case that leaves this empty expects the
	// name read to be empty too.
	std::string header = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ReadCase. Without it a case would be printed as the raw bytes of the struct.
void PrintTo(const ReadCase &c, std::ostream *os)
{
	*os << c.name;
}

std::string xml(const std::string &body)
{
	return "<?xml version=\"1.0\"?>\n<datafile>\n" + body + "</datafile>\n";
}

std::string xmlRom(const std::string &attributes)
{
	return xml("<game name=\"g\">\n<rom name=\"g.gb\" " + attributes + "/>\n</game>\n");
}

// Makes the nesting cases: 10000 opening tags or parentheses, far past the depth of 32 at which
// the reader is to stop.
std::string repeated(const std::string &text, int times)
{
	std::string out;
	for (int i = 0; i < times; ++i) {
		out += text;
	}
	return out;
}

const ReadCase readCases[] = {
	{"xml",
	 "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
	 "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
	 "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
	 "<datafile>\n"
	 "\t<header>\n\t\t<name>Nintendo - Game Boy</name>\n\t\t<version>1</version>\n\t</header>\n"
	 "\t<game name=\"Alpha (World)\">\n\t\t<description>Alpha (World)</description>\n"
	 "\t\t<rom name=\"Alpha (World).gb\" size=\"32768\" crc=\"46DF91AD\" "
	 "md5=\"0123456789ABCDEF0123456789ABCDEF\" "
	 "sha1=\"0123456789ABCDEF0123456789abcdef01234567\" "
	 "status=\"verified\"/>\n"
	 "\t\t<rom name=\"Alpha (World).sav\" size=\"8192\" crc=\"00000000\" status=\"baddump\"/>\n"
	 "\t</game>\n"
	 "\t<machine name=\"Beta\"><rom name=\"b.gb\" size=\"0\" status=\"nodump\"/></machine>\n"
	 "</datafile>\n",
	 {{"Alpha (World)", "Alpha (World).gb", 32768, "46df91ad", sha1A, RomStatus::Verified,
	   "0123456789abcdef0123456789abcdef"},
	  {"Alpha (World)", "Alpha (World).sav", 8192, "00000000", "", RomStatus::BadDump, ""},
	  {"Beta", "b.gb", 0, "", "", RomStatus::NoDump, ""}},
	 0,
	 "",
	 "Nintendo - Game Boy"},
	{"xml_names_outside_ascii",
	 xml("<game name=\"Pok\xC3\xA9mon &amp; &#x30DD;&#12465;&lt;&gt;&quot;&apos;\">"
	     "<rom name=\"\xE3\x83\x9D.gb\" size=\"1\" crc=\"ffffffff\"/></game>\n"),
	 {{"Pok\xC3\xA9mon & \xE3\x83\x9D\xE3\x82\xB1<>\"'", "\xE3\x83\x9D.gb", 1, "ffffffff", "",
	   RomStatus::Good, ""}}},
	{"xml_same_rom_in_two_games",
	 xml("<game name=\"One\"><rom name=\"a.gb\" size=\"2\" crc=\"00000001\" sha1=\"" + sha1B +
	     "\"/></game>\n<game name=\"Two\"><rom name=\"a.gb\" size=\"2\" crc=\"00000001\" "
	     "sha1=\"" +
	     sha1B + "\"/></game>\n"),
	 {{"One", "a.gb", 2, "00000001", sha1B, RomStatus::Good, ""},
	  {"Two", "a.gb", 2, "00000001", sha1B, RomStatus::Good, ""}}},
	{"xml_largest_size",
	 xmlRom("size=\"18446744073709551615\""),
	 {{"g", "g.gb", 18446744073709551615ULL, "", "", RomStatus::Good, ""}}},
	{"text",
	 "clrmamepro (\r\n\tname \"Nintendo - Game Boy\"\r\n\tversion 20100101\r\n)\r\n\r\n"
	 "emulator ( name x flags ( a b ) )\n"
	 "game (\n\tname \"Alpha (World)\"\n\tdescription \"Alpha (World)\"\n"
	 "\trom ( name \"Alpha (World).gb\" size 32768 crc 46DF91AD md5 "
	 "0123456789ABCDEF0123456789ABCDEF "
	 "sha1 0123456789ABCDEF0123456789abcdef01234567 serial x )\n"
	 "\trom ( name \"Alpha (World).sav\" size 8192 crc 00000000 status baddump )\n)\n"
	 "game ( rom ( name \"Caf\xC3\xA9 \xE3\x83\x9D.gb\" size 7 status nodump ) name "
	 "\"Caf\xC3\xA9\" )\n",
	 {{"Alpha (World)", "Alpha (World).gb", 32768, "46df91ad", sha1A, RomStatus::Good,
	   "0123456789abcdef0123456789abcdef"},
	  {"Alpha (World)", "Alpha (World).sav", 8192, "00000000", "", RomStatus::BadDump, ""},
	  {"Caf\xC3\xA9", "Caf\xC3\xA9 \xE3\x83\x9D.gb", 7, "", "", RomStatus::NoDump, ""}},
	 0,
	 "",
	 "Nintendo - Game Boy"},
	{"text_same_rom_in_two_games",
	 "game ( name One rom ( name a.gb size 2 crc 00000001 ) )\n"
	 "game ( name Two rom ( name a.gb size 2 crc 00000001 ) )\n",
	 {{"One", "a.gb", 2, "00000001", "", RomStatus::Good, ""},
	  {"Two", "a.gb", 2, "00000001", "", RomStatus::Good, ""}}},

	// Malformed.
	{"xml_unclosed_tag",
	 "<datafile>\n<game name=\"g\">\n<rom name=\"a\" size=\"1\"/>\n</game>\n",
	 {},
	 5,
	 "no element found"},
	{"xml_not_a_datafile",
	 "<html>\n<game name=\"g\"><rom name=\"a\" size=\"1\"/></game></html>",
	 {},
	 1,
	 "not a Logiqx DAT"},
	{"xml_crc_not_hex",
	 xmlRom("size=\"1\" crc=\"0000000G\""),
	 {},
	 4,
	 "crc is not 8 hexadecimal digits"},
	{"xml_crc_too_short",
	 xmlRom("size=\"1\" crc=\"0000000\""),
	 {},
	 4,
	 "crc is not 8 hexadecimal digits"},
	{"xml_sha1_too_long",
	 xmlRom("size=\"1\" sha1=\"" + sha1A + "0\""),
	 {},
	 4,
	 "sha1 is not 40 hexadecimal digits"},
	{"xml_md5_not_hex",
	 xmlRom("size=\"1\" md5=\"0123456789abcdef0123456789abcdeg\""),
	 {},
	 4,
	 "md5 is not 32 hexadecimal digits"},
	{"xml_negative_size", xmlRom("size=\"-1\""), {}, 4, "size is not a decimal number"},
	{"xml_overflowing_size",
	 xmlRom("size=\"18446744073709551616\""),
	 {},
	 4,
	 "size is not a decimal number"},
	{"xml_hexadecimal_size", xmlRom("size=\"0x10\""), {}, 4, "size is not a decimal number"},
	{"xml_no_size", xmlRom("crc=\"00000000\""), {}, 4, "a ROM without a size"},
	{"xml_unknown_status", xmlRom("size=\"1\" status=\"fine\""), {}, 4, "status is none of"},
	{"xml_game_without_name",
	 xml("<game>\n<rom name=\"a\" size=\"1\"/></game>\n"),
	 {},
	 3,
	 "a <game> without a name"},
	{"xml_no_rom_entries",
	 xml("<header><name>x</name></header>\n<game name=\"g\"></game>\n"),
	 {},
	 6,
	 "no ROM entries"},
	{"text_no_rom_entries",
	 "clrmamepro ( name x )\ngame ( name g )\n",
	 {},
	 3,
	 "no ROM entries"},
	{"empty", "", {}, 1, "no ROM entries"},
	{"text_unterminated_string",
	 "game (\n name \"Al\npha\" rom ( name a size 1 )\n)\n",
	 {},
	 2,
	 "a string that is not closed on its line"},
	{"text_unclosed_parenthesis",
	 "game ( name g\nrom ( name a size 1 )\n",
	 {},
	 3,
	 "the ( of line 1 is not closed"},
	{"text_key_without_value",
	 "game ( name g rom ( name a size ) )\n",
	 {},
	 1,
	 "the key size without a value"},
	{"text_size_given_twice",
	 "game ( name g rom ( name a size 1 size 2 ) )\n",
	 {},
	 1,
	 "a ROM's size given twice"},
	{"text_bad_hex",
	 "game ( name g rom ( name a size 1 crc xyz ) )\n",
	 {},
	 1,
	 "crc is not 8 hexadecimal digits"},
	{"text_overflowing_size",
	 "game ( name g rom ( name a size 99999999999999999999 ) )\n",
	 {},
	 1,
	 "size is not a decimal number"},
	{"text_game_without_name",
	 "game ( rom ( name a size 1 ) )\n",
	 {},
	 1,
	 "a game without a name"},
	{"text_stray_close", ")\n", {}, 1, "a block's name expected"},

	// Hostile.
	{"xml_billion_laughs",
	 "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY a \"aaaaaaaaaa\">\n"
	 "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n<!ENTITY c "
	 "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n]>\n"
	 "<datafile><game name=\"&c;\"><rom name=\"a\" size=\"1\"/></game></datafile>\n",
	 {},
	 3,
	 "an entity declaration"},
	{"xml_external_entity",
	 "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY e SYSTEM "
	 "\"file:///etc/passwd\">\n]>\n"
	 "<datafile><game name=\"&e;\"><rom name=\"a\" size=\"1\"/></game></datafile>\n",
	 {},
	 3,
	 "an entity declaration"},
	// expat would drop the reference from the attribute without a word,
	// the DTD that it never reads having perhaps declared it.
	{"xml_entity_of_the_external_dtd_in_an_attribute",
	 "<!DOCTYPE datafile SYSTEM \"http://www.logiqx.com/Dats/datafile.dtd\">\n"
	 "<datafile><game name=\"g\"><rom name=\"a&e;\" size=\"1\"/></game></datafile>\n",
	 {},
	 2,
	 "a reference to the entity e,"},
	{"xml_entity_of_the_external_dtd_in_text",
	 "<!DOCTYPE datafile SYSTEM \"http://www.logiqx.com/Dats/datafile.dtd\">\n"
	 "<datafile><header><name>a&e;</name></header><game name=\"g\"><rom name=\"a\" "
	 "size=\"1\"/></game>"
	 "</datafile>\n",
	 {},
	 2,
	 "a reference to the entity e,"},
	{"xml_attribute_default_declared",
	 "<!DOCTYPE datafile [\n<!ATTLIST rom status CDATA \"nodump\">\n]>\n"
	 "<datafile><game name=\"g\"><rom name=\"a\" size=\"1\"/></game></datafile>\n",
	 {},
	 2,
	 "an attribute list declaration"},
	{"xml_undeclared_entity", xmlRom("size=\"1\" crc=\"&e;\""), {}, 4, "undefined entity"},
	{"xml_nested_10000_deep",
	 "<datafile>" + repeated("<a>", 10000) + "</datafile>",
	 {},
	 1,
	 "elements nested deeper than 32"},
	{"text_nested_10000_deep",
	 "emulator ( " + repeated("a ( ", 10000) + ")",
	 {},
	 1,
	 "parentheses nested deeper than 32"},
	{"xml_huge_name",
	 xml("<game name=\"" + std::string(100000, 'x') +
	     "\"><rom name=\"a\" size=\"1\"/></game>\n"),
	 {},
	 3,
	 "a value longer than 4096 bytes"},
	{"xml_huge_header_name",
	 xml("<header><name>" + std::string(5000, 'x') + "</name></header>\n"),
	 {},
	 3,
	 "a value longer than 4096 bytes"},
	{"text_huge_name",
	 "game ( name \"" + std::string(100000, 'x') + "\" rom ( name a size 1 ) )",
	 {},
	 1,
	 "a value longer than 4096 bytes"},
};

// The fixture shares its name with the reader's result type, so inside this namespace the result
// has to be written scan::DatRead.
class DatRead : public testing::TestWithParam<ReadCase> {};

TEST_P(DatRead, Entries)
{
	const ReadCase &c = GetParam();
	const scan::DatRead read = scan::readDat(c.dat);
	// An empty list can stand for an expected error because a DAT without ROM entries is itself an
	// error, as the cases for it show. No successful case could have an empty list.
	if (c.roms.empty()) {
		// Has to be an ASSERT: std::get on the alternative that is not held throws, and the test
		// would then end without saying which case was read by mistake.
		ASSERT_TRUE(std::holds_alternative<scan::DatError>(read)) << "read as a DAT";
		const auto &error = std::get<scan::DatError>(read);
		EXPECT_EQ(error.line, c.line) << error.reason;
		// A search for a part of the reason, so a case may give only its telling words, such as
		// "status is none of". A case that gave no reason would pass here with any text.
		EXPECT_NE(error.reason.find(c.reason), std::string::npos) << error.reason;
		return;
	}
	// The streamed std::get calls run only when the assertion has failed, which is when an error
	// is held. On success they are not evaluated and so cannot throw.
	ASSERT_TRUE(std::holds_alternative<scan::Dat>(read))
		<< std::get<scan::DatError>(read).line << ": "
		<< std::get<scan::DatError>(read).reason;
	const auto &dat = std::get<scan::Dat>(read);
	EXPECT_EQ(dat.name, c.header);
	// Stops here on a mismatch, since the loop below indexes both lists by the expected length.
	ASSERT_EQ(dat.entries.size(), c.roms.size());
	for (std::size_t i = 0; i < c.roms.size(); ++i) {
		const scan::DatEntry &got = dat.entries[i];
		const Rom &want = c.roms[i];
		SCOPED_TRACE(want.rom);
		EXPECT_EQ(got.game, want.game);
		EXPECT_EQ(got.rom, want.rom);
		EXPECT_EQ(got.size, want.size);
		EXPECT_EQ(got.hasCrc32, *want.crc != '\0');
		// Skipped where no CRC is expected, as std::stoul throws on an empty string. The
		// comparison is of numbers, so 46DF91AD in the DAT equals 46df91ad here; sha1 and md5 are
		// compared as strings and have to be in lower case.
		if (*want.crc != '\0') {
			EXPECT_EQ(got.crc32, std::stoul(want.crc, nullptr, 16));
		}
		EXPECT_EQ(got.sha1, want.sha1);
		EXPECT_EQ(got.md5, want.md5);
		EXPECT_EQ(scan::statusName(got.status), scan::statusName(want.status));
	}
}

// Each case's name becomes part of its test's name, where GoogleTest accepts only letters, digits
// and underscores and no duplicates. A new case has to be named accordingly.
INSTANTIATE_TEST_SUITE_P(Table, DatRead, testing::ValuesIn(readCases),
			 [](const testing::TestParamInfo<ReadCase> &param) {
				 return std::string(param.param.name);
			 });

// The bounds that no inline DAT reaches at their defaults: the number of
// entries, counted as they are read, and the bytes.
TEST(DatLimits, EntriesAndBytes)
{
	scan::DatLimits limits;
	limits.entries = 2;
	// Three ROMs in a single game, while the XML below has three games of one ROM each. The same
	// bound of two has to stop both, so it counts entries over the whole DAT and not for each
	// game.
	const std::string three =
		"game ( name g rom ( name a size 1 ) rom ( name b size 1 ) rom ( name c size 1 ) )";
	const scan::DatRead text = scan::readDat(three, limits);
	ASSERT_TRUE(std::holds_alternative<scan::DatError>(text));
	EXPECT_EQ(std::get<scan::DatError>(text).reason, "more than 2 ROM entries");
	std::string roms;
	for (const char *name : {"a", "b", "c"}) {
		roms += std::string("<game name=\"") + name +
			"\"><rom name=\"r\" size=\"1\"/></game>\n";
	}
	const scan::DatRead x = scan::readDat(xml(roms), limits);
	ASSERT_TRUE(std::holds_alternative<scan::DatError>(x));
	EXPECT_EQ(std::get<scan::DatError>(x).reason, "more than 2 ROM entries");
	EXPECT_EQ(std::get<scan::DatError>(x).line, 5U);

	// Puts the bound on entries back to its default. Left at 2, it would refuse the three ROMs in
	// the last read below, which has to succeed.
	limits = {};
	limits.bytes = three.size() - 1;
	const scan::DatRead big = scan::readDat(three, limits);
	ASSERT_TRUE(std::holds_alternative<scan::DatError>(big));
	EXPECT_EQ(std::get<scan::DatError>(big).line, 0U);
	EXPECT_NE(std::get<scan::DatError>(big).reason.find("larger than"), std::string::npos);
	// The limit is inclusive: a DAT of exactly this many bytes is read, one byte less of limit
	// refuses it.
	limits.bytes = three.size();
	EXPECT_FALSE(std::holds_alternative<scan::DatError>(scan::readDat(three, limits)));

	// Pins the default at 268435456 bytes, 256 MiB.
	EXPECT_EQ(scan::DatLimits{}.bytes, std::size_t{256} << 20);
}

TEST(DatFile, ReadWithinItsLimit)
{
	const std::string path = testing::TempDir() + "romtell_dat_test.dat";
	const std::string dat = "game ( name g rom ( name a size 1 crc 0000000A ) )\n";
	{
		// The stream lives only in this block, so its bytes are written out and the file closed
		// before the reads below open it.
		std::ofstream out(path, std::ios::binary);
		out << dat;
	}
	const scan::DatRead read = scan::readDatFile(path);
	scan::DatLimits limits;
	limits.bytes = dat.size() - 1;
	const scan::DatRead big = scan::readDatFile(path, limits);
	// Both reads are done before this and all checks come after it: an ASSERT that fails returns
	// at once and would leave the file behind.
	std::remove(path.c_str());
	ASSERT_TRUE(std::holds_alternative<scan::Dat>(read));
	// The CRC is hexadecimal, so 0000000A reads as 10.
	EXPECT_EQ(std::get<scan::Dat>(read).entries.at(0).crc32, 10U);
	ASSERT_TRUE(std::holds_alternative<scan::DatError>(big));
	EXPECT_EQ(std::get<scan::DatError>(big).line, 0U);

	const scan::DatRead none = scan::readDatFile(path);
	ASSERT_TRUE(std::holds_alternative<scan::DatError>(none));
	EXPECT_EQ(std::get<scan::DatError>(none).line, 0U);
}

#ifndef _WIN32
// A file that claims no size and never ends is read no further than the
// limit.
TEST(DatFile, EndlessReadWithinItsLimit)
{
	scan::DatLimits limits;
	// 1 MiB, so that the test need not read as far as the default limit before it stops.
	limits.bytes = 1 << 20;
	const scan::DatRead read = scan::readDatFile("/dev/zero", limits);
	ASSERT_TRUE(std::holds_alternative<scan::DatError>(read));
	EXPECT_EQ(std::get<scan::DatError>(read).line, 0U);
	EXPECT_NE(std::get<scan::DatError>(read).reason.find("larger than"), std::string::npos);
}
#endif

// Two DATs, one of each format: a ROM in two games of the first and once in
// the second, a ROM known by its CRC-32 alone, one whose SHA-1 is given,
// and one not dumped.
scan::DatIndex twoDats()
{
	// Alpha and its copy share size and both sums but not status: the first says verified, the
	// second says nothing and so counts as good. Crc has no SHA-1, and Undumped has no sums at
	// all.
	const std::string first = xml(
		"<header><name>First</name></header>\n"
		"<game name=\"Alpha\"><rom name=\"alpha.gb\" size=\"32768\" crc=\"11111111\" "
		"sha1=\"" +
		sha1A +
		"\" status=\"verified\"/></game>\n"
		"<game name=\"Alpha (Copy)\"><rom name=\"alpha.gb\" size=\"32768\" "
		"crc=\"11111111\" "
		"sha1=\"" +
		sha1A +
		"\"/></game>\n"
		"<game name=\"Crc\"><rom name=\"crc.gb\" size=\"65536\" crc=\"22222222\" "
		"status=\"baddump\"/></game>\n"
		"<game name=\"Sha\"><rom name=\"sha.gb\" size=\"65536\" crc=\"33333333\" sha1=\"" +
		sha1B +
		"\"/></game>\n"
		"<game name=\"Undumped\"><rom name=\"none.gb\" size=\"65536\" "
		"status=\"nodump\"/></game>\n");
	const std::string second = "clrmamepro ( name Second )\ngame ( name \"Alpha (Second)\" rom "
				   "( name a.gb size 32768 "
				   "crc 11111111 sha1 " +
				   sha1A + " ) )\n";
	std::vector<scan::Dat> dats;
	// The order fixes each DAT's place in the index: First is 0 and Second is 1, and the expected
	// lists below rely on First's entries coming before Second's.
	for (const std::string &text : {first, second}) {
		scan::DatRead read = scan::readDat(text);
		// GoogleTest's ASSERT macros return without a value and so cannot be used in a function
		// that returns one. The failure is recorded by hand, and the empty index returned matches
		// nothing.
		if (auto *error = std::get_if<scan::DatError>(&read)) {
			ADD_FAILURE() << error->line << ": " << error->reason;
			return scan::DatIndex();
		}
		dats.push_back(std::move(std::get<scan::Dat>(read)));
	}
	return scan::DatIndex(std::move(dats));
}

// Marked as known, since match() passes over sums that are not. The SHA-1 is kept in the case it
// is given in, which lets a case hand match() one in capitals.
scan::Sums sums(std::uint64_t size, std::uint32_t crc, std::string sha1)
{
	scan::Sums s;
	s.known = true;
	s.size = size;
	s.crc32 = crc;
	s.sha1 = std::move(sha1);
	return s;
}

// "DAT/game/rom status" for each entry.
std::vector<std::string> named(const scan::DatIndex &index, const std::vector<scan::DatRef> &refs)
{
	// Keeps the order of refs, so comparing the result with a list also checks the order in which
	// match() and missing() return their entries.
	std::vector<std::string> out;
	for (const scan::DatRef &ref : refs) {
		const scan::DatEntry &e = index.entry(ref);
		out.push_back(index.dats()[ref.dat].name + "/" + e.game + "/" + e.rom + " " +
			      scan::statusName(e.status));
	}
	return out;
}

// The sums of one image and the entries they should match, spelled as named() spells them. An
// empty list expects no match.
struct MatchCase {
	const char *name;
	scan::Sums sums;
	std::vector<std::string> entries;
};

void PrintTo(const MatchCase &c, std::ostream *os)
{
	*os << c.name;
}

class DatMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(DatMatch, Entries)
{
	const scan::DatIndex index = twoDats();
	EXPECT_EQ(named(index, scan::match(index, GetParam().sums)), GetParam().entries);
}

// A SHA-1 that no entry of twoDats() has, so a case that uses it can match by its CRC-32 alone.
const std::string zeroSha1(40, '0');

// Together the cases fix how an entry matches. The size has to agree in any case: 32769 for 32768
// finds nothing. Where the entry has a SHA-1, that alone decides, so a wrong CRC does no harm and
// a right CRC does not help. The CRC counts only for an entry without a SHA-1. The undumped ROM is
// tried with its own size and a CRC of 0, so that a missing CRC taken for zero would show as a
// match.
INSTANTIATE_TEST_SUITE_P(
	Table, DatMatch,
	testing::Values(
		MatchCase{"by_sha1_in_both_dats_and_both_games",
			  sums(32768, 0x11111111, sha1A),
			  {"First/Alpha/alpha.gb verified", "First/Alpha (Copy)/alpha.gb good",
			   "Second/Alpha (Second)/a.gb good"}},
		MatchCase{"sha1_in_upper_case",
			  sums(32768, 0x11111111, "0123456789ABCDEF0123456789ABCDEF01234567"),
			  {"First/Alpha/alpha.gb verified", "First/Alpha (Copy)/alpha.gb good",
			   "Second/Alpha (Second)/a.gb good"}},
		MatchCase{"by_sha1_whatever_the_crc",
			  sums(32768, 0x99999999, sha1A),
			  {"First/Alpha/alpha.gb verified", "First/Alpha (Copy)/alpha.gb good",
			   "Second/Alpha (Second)/a.gb good"}},
		MatchCase{"sha1_of_another_size", sums(32769, 0x11111111, sha1A), {}},
		MatchCase{"crc_where_the_dat_gives_a_sha1", sums(65536, 0x33333333, zeroSha1), {}},
		MatchCase{"crc_where_the_dat_gives_none",
			  sums(65536, 0x22222222, zeroSha1),
			  {"First/Crc/crc.gb baddump"}},
		MatchCase{"crc_of_another_size", sums(65535, 0x22222222, zeroSha1), {}},
		MatchCase{"an_undumped_rom_never", sums(65536, 0, zeroSha1), {}},
		MatchCase{"sums_not_known",
			  [] {
				  // Starts from sums that match three entries in the first case and clears only
				  // the flag, so the flag alone has to be what prevents the match.
				  scan::Sums s = sums(32768, 0x11111111, sha1A);
				  s.known = false;
				  return s;
			  }(),
			  {}}),
	[](const testing::TestParamInfo<MatchCase> &param) {
		return std::string(param.param.name);
	});

TEST(DatMissing, WhatNoImageMatched)
{
	const scan::DatIndex index = twoDats();
	std::vector<scan::DatRef> matched = scan::match(index, sums(65536, 0x22222222, zeroSha1));
	// Matched twice over, and in any order.
	const std::vector<scan::DatRef> alpha = scan::match(index, sums(32768, 0x11111111, sha1A));
	// The entry at 1 is Alpha (Copy), which stands before Crc in the DAT but is added after it
	// here. Using at() makes a match that came back too short throw instead of reading past the
	// end.
	matched.push_back(alpha.at(1));
	matched.push_back(alpha.at(1));
	// Six entries less the two matched and the undumped one leave three. Entries are ticked off
	// one by one, not by their sums: Alpha and Alpha (Second) are still missing although the
	// matched copy has the same SHA-1. Undumped is not listed, as no image could match it.
	EXPECT_EQ(
		named(index, scan::missing(index, matched)),
		(std::vector<std::string>{"First/Alpha/alpha.gb verified", "First/Sha/sha.gb good",
					  "Second/Alpha (Second)/a.gb good"}));
	// With all three Alpha entries matched, Crc and Sha remain; Undumped is again left out.
	EXPECT_EQ(scan::missing(index, alpha).size(), 2U);
	EXPECT_TRUE(scan::missing(scan::DatIndex(), {}).empty());
}

} // namespace
