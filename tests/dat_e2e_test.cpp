// romtell-scan with DATs, as a user runs it: DATs of both formats and a
// collection, loose and archived, written by the case; every record, the
// summary and the missing entries, exactly; DATs refused before the walk.
#include "archives.h"
#include "images.h"
#include "run.h"
#include "scratch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using romtell::test::Outcome;
using romtell::test::put;

Outcome scan(const std::vector<std::string> &args)
{
	Outcome o = romtell::test::scan(args);
	o.out = romtell::test::lineFeeds(o.out);
	o.err = romtell::test::lineFeeds(o.err);
	return o;
}

const std::string Hello = romtell::test::image(true, 1024, 1);
const std::string Tetris = romtell::test::image(false, 2048, 2);
const std::string Pokemon = romtell::test::image(true, 4096, 3);
const std::string Other = romtell::test::image(false, 512, 4);
const std::string Unknown = romtell::test::image(false, 512, 5);
const std::string Stray = romtell::test::image(true, 512, 6);

struct Sum {
	std::uint64_t size;
	std::string crc32;
	std::string sha1;
};

class Dat : public testing::Test {
protected:
	void SetUp() override
	{
		scratch.emplace("romtell-dat-test-");
		// The sums, as --verify gives them, which its own cases hold.
		for (const auto &[name, bytes] :
		     std::map<std::string, std::string>{{"hello", Hello},
							{"tetris", Tetris},
							{"pokemon", Pokemon},
							{"other", Other}}) {
			put("sums/" + name + ".gb", bytes);
			const Outcome got = scan({"--verify", "--json", "sums/" + name + ".gb"});
			ASSERT_EQ(got.status, 0) << got.err;
			const Json record = Json::parse(got.out);
			sums[name] = {record["size"].get<std::uint64_t>(),
				      record["crc32"].get<std::string>(),
				      record["sha1"].get<std::string>()};
		}
		// Loose images, named as the DAT names them, renamed and
		// unknown; a zip of a name outside ASCII, a renamed member in a
		// folder, and another unknown.
		put("roms/Hello (World).gb", Hello);
		put("roms/tetris.gb", Tetris);
		put("roms/unknown.gb", Unknown);
		romtell::test::writeArchive("roms/set.zip", romtell::test::ZipStored,
					    {{"ポケモン (Japan).gb", Pokemon},
					     {"d/other.gb", Other},
					     {"stray.gb", Stray}});
		// The XML DAT: Hello and the zip's first member by their SHA-1s,
		// Tetris as a bad dump, and one game no image is.
		put("xml.dat",
		    "<?xml version=\"1.0\"?>\n<datafile>\n<header><name>Nintendo - Game "
		    "Boy</name></header>\n" +
			    rom("Hello (World)", "Hello (World).gb", "hello") +
			    rom("Tetris (World)", "Tetris (World).gb", "tetris",
				" status=\"baddump\"") +
			    rom("ポケモン (Japan)", "ポケモン (Japan).gb", "pokemon") +
			    "<game name=\"Gone (Europe)\"><rom name=\"Gone (Europe).gb\" "
			    "size=\"32768\" crc=\"01234567\" sha1=\"" +
			    std::string(40, '0') + "\"/></game>\n</datafile>\n");
		// The text DAT: Other by its CRC-32 alone, Hello again, and a
		// game no image is.
		put("text.dat",
		    "clrmamepro (\n\tname \"Homebrew\"\n)\n\ngame (\n\tname \"Other "
		    "(Europe)\"\n\trom ( name \"Other (Europe).gb\" size " +
			    std::to_string(sums["other"].size) + " crc " + sums["other"].crc32 +
			    " )\n)\n\ngame (\n\tname \"Hello\"\n\trom ( name \"Hello "
			    "(World).gb\" size " +
			    std::to_string(sums["hello"].size) + " crc " + sums["hello"].crc32 +
			    " sha1 " + sums["hello"].sha1 +
			    " )\n)\n\ngame (\n\tname \"Lost\"\n\trom ( name lost.gb size "
			    "16 crc 89abcdef )\n)\n");
	}

	void TearDown() override
	{
		scratch.reset();
	}

	std::string rom(const std::string &game, const std::string &name, const std::string &of,
			const std::string &more = "")
	{
		const Sum &s = sums[of];
		return "<game name=\"" + game + "\"><rom name=\"" + name + "\" size=\"" +
		       std::to_string(s.size) + "\" crc=\"" + s.crc32 + "\" sha1=\"" + s.sha1 +
		       "\"" + more + "/></game>\n";
	}

	std::map<std::string, Sum> sums;
	std::optional<romtell::test::Scratch> scratch;
};

// The summary: the last text on standard error, after the progress line
// is erased, its time made a word.
std::string summary(const std::string &err)
{
	const std::size_t erased = err.rfind("\033[K");
	const std::string last = erased == std::string::npos ? err : err.substr(erased + 3);
	return std::regex_replace(last, std::regex(", in [0-9]+\\.[0-9] s\n$"), ", in T s\n");
}

TEST_F(Dat, EveryRecordAndTheSummary)
{
	const Outcome got =
		scan({"--dat", "xml.dat", "--dat", "text.dat", "--missing", "--progress", "roms"});
	EXPECT_EQ(got.status, 0);
	// Each name right-aligned in 40 bytes, as romtell's line has it.
	const auto pad = [](const std::string &name) {
		return std::string(40 - name.size(), ' ') + name;
	};
	EXPECT_EQ(got.out,
		  pad("roms/Hello (World).gb") + " -- GBDK  [Hello (World)]  [Hello]\n" +
			  pad("roms/set.zip/ポケモン (Japan).gb") +
			  " -- GBDK  [ポケモン (Japan)]\n" + pad("roms/set.zip/d/other.gb") +
			  " -- ASM   [Other (Europe)] renamed: Other (Europe).gb\n" +
			  pad("roms/set.zip/stray.gb") + " -- GBDK  not in any DAT\n" +
			  pad("roms/tetris.gb") +
			  " -- ASM   [Tetris (World)] (baddump) renamed: Tetris (World).gb\n" +
			  pad("roms/unknown.gb") + " -- ASM   not in any DAT\n" +
			  "missing: Gone (Europe) -- Gone (Europe).gb\n"
			  "missing: Lost -- lost.gb\n");
	EXPECT_EQ(summary(got.err),
		  "romtell-scan: 6 images: 3 GBDK, 3 ASM, 0 failed; Nintendo - Game Boy: 3 of 4 "
		  "games found (2 GBDK, 1 ASM), 1 missing; Homebrew: 2 of 3 games found (1 GBDK, "
		  "1 ASM), 1 missing; 2 images in no DAT, in T s\n");
}

TEST_F(Dat, JsonRecords)
{
	const Outcome got = scan({"--dat", "xml.dat", "--dat", "text.dat", "--missing", "--json",
				  "--only", "asm", "roms"});
	EXPECT_EQ(got.status, 0);
	EXPECT_EQ(got.err, "");
	const auto sumKeys = [this](const std::string &of) {
		const Sum &s = sums[of];
		return R"("size":)" + std::to_string(s.size) + R"(,"crc32":")" + s.crc32 +
		       R"(","sha1":")" + s.sha1 + "\"";
	};
	std::string unknownSums;
	{
		const Outcome u = scan({"--verify", "--json", "roms/unknown.gb"});
		const Json r = Json::parse(u.out);
		unknownSums = R"("size":)" + std::to_string(r["size"].get<int>()) +
			      R"(,"crc32":")" + r["crc32"].get<std::string>() + R"(","sha1":")" +
			      r["sha1"].get<std::string>() + "\"";
	}
	// --only leaves out the GBDK images' records, not what they found.
	EXPECT_EQ(
		got.out,
		R"j({"path":"roms/set.zip","member":"d/other.gb","verdict":"ASM",)j" +
			sumKeys("other") +
			R"j(,"dat":"Homebrew","game":"Other (Europe)","rom":"Other (Europe).gb","status":"good","renamed":true})j"
			"\n"
			R"j({"path":"roms/tetris.gb","verdict":"ASM",)j" +
			sumKeys("tetris") +
			R"j(,"dat":"Nintendo - Game Boy","game":"Tetris (World)","rom":"Tetris (World).gb","status":"baddump","renamed":true})j"
			"\n"
			R"j({"path":"roms/unknown.gb","verdict":"ASM",)j" +
			unknownSums +
			R"j(,"dat":null})j"
			"\n"
			R"j({"missing":true,"dat":"Nintendo - Game Boy","game":"Gone (Europe)","rom":"Gone (Europe).gb","status":"good","size":32768,"crc32":"01234567","sha1":")j" +
			std::string(40, '0') +
			"\"}\n"
			R"j({"missing":true,"dat":"Homebrew","game":"Lost","rom":"lost.gb","status":"good","size":16,"crc32":"89abcdef"})j"
			"\n");
}

// --paths and -0 say the names alone, byte for byte as without DATs.
TEST_F(Dat, PathsUnchanged)
{
	for (const char *form : {"--paths", "-0"}) {
		SCOPED_TRACE(form);
		const Outcome plain = scan({form, "roms"});
		const Outcome named = scan({"--dat", "xml.dat", form, "roms"});
		EXPECT_EQ(named.out, plain.out);
		EXPECT_EQ(named.status, 0);
		EXPECT_NE(plain.out, "");
	}
}

// A DAT that cannot be taken stops the run before the walk, with its file
// and line; so does --missing without a DAT or with a form of names alone.
TEST_F(Dat, Refused)
{
	std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [\n<!ENTITY l0 \"ha\">\n";
	for (int i = 1; i < 10; ++i) {
		laughs += "<!ENTITY l" + std::to_string(i) + " \"" + std::string("&l") +
			  std::to_string(i - 1) + ";&l" + std::to_string(i - 1) + ";&l" +
			  std::to_string(i - 1) + ";\">\n";
	}
	laughs += "]>\n<datafile><game name=\"&l9;\"><rom name=\"a.gb\" size=\"1\" "
		  "crc=\"00000000\"/></game></datafile>\n";
	put("laughs.dat", laughs);
	put("empty.dat", "clrmamepro ( name \"Empty\" )\n");
	struct Row {
		std::vector<std::string> args;
		std::string err;
	};
	for (const Row &r : {
		     Row{{"--dat", "text.dat", "--dat", "laughs.dat", "roms"},
			 "romtell-scan: laughs.dat:3: an entity declaration, which no DAT needs\n"},
		     Row{{"--dat", "empty.dat", "roms"},
			 "romtell-scan: empty.dat:2: no ROM entries\n"},
		     Row{{"--dat", "gone.dat", "roms"},
			 "romtell-scan: gone.dat: No such file or directory\n"},
		     Row{{"--missing", "roms"}, "romtell-scan: --missing goes with --dat\n"},
		     Row{{"--dat", "xml.dat", "--missing", "-0", "roms"},
			 "romtell-scan: --missing writes lines or --json, not --paths or -0\n"},
	     }) {
		SCOPED_TRACE(r.args[1]);
		const Outcome got = scan(r.args);
		EXPECT_EQ(got.out, "");
		EXPECT_EQ(got.err, r.err);
		EXPECT_EQ(got.status, 2);
	}
}

} // namespace
