// The command line: what it sets, and the usage errors in the project's
// own words.
#include "scan/options.h"
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What one command line came to. An empty status means the options were taken and a run would go
// on; a value is the exit status to stop with, 2 for a usage error and 0 for help.
struct Parsed {
	std::optional<int> status;
	std::string out;
	std::string err;
	scan::Options options;
};

// Runs the parser as main would and captures both streams. The arguments come by value because the
// parser is handed pointers to writable characters, which must last through the call.
Parsed parse(std::vector<std::string> args)
{
	// Inserted before any pointer is taken, since growing or shifting the vector afterwards would
	// leave argv pointing at moved strings.
	args.insert(args.begin(), "romtell-scan");
	std::vector<char *> argv;
	for (std::string &arg : args) {
		argv.push_back(arg.data());
	}
	// The closing null is not counted in argc: for {"x"}, argc is 2 and argv holds three pointers.
	argv.push_back(nullptr);
	Parsed p;
	// GoogleTest allows one capture of a stream at a time, so both must be fetched below before
	// parse is called again.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	p.status = scan::parseOptions(static_cast<int>(args.size()), argv.data(), p.options);
	p.out = testing::internal::GetCapturedStdout();
	p.err = testing::internal::GetCapturedStderr();
	return p;
}

struct UsageCase {
	std::vector<std::string> args;
	const char *error; // the first line of standard error
};

// ctest lists each case by its words.
void PrintTo(const UsageCase &c, std::ostream *os)
{
	// The first argument is known by its address, not its text, so a repeated word still gets its
	// space. An empty argument prints as '' to stay visible.
	for (const std::string &arg : c.args) {
		*os << (&arg == &c.args.front() ? "" : " ") << (arg.empty() ? "''" : arg);
	}
}

class UsageErrors : public testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, SaidInTheProjectsWords)
{
	const Parsed p = parse(GetParam().args);
	EXPECT_EQ(p.status, std::optional<int>(2));
	EXPECT_EQ(p.out, "");
	// Only the first line is compared, so more help may follow it. With no newline, find gives
	// npos and substr takes the whole text.
	EXPECT_EQ(p.err.substr(0, p.err.find('\n')),
		  std::string("romtell-scan: ") + GetParam().error);
}

// The number with twenty nines is past 64 bits and must get the same range error as 1025, not wrap
// into range. Errors name the long option even where -j was typed.
INSTANTIATE_TEST_SUITE_P(
	Table, UsageErrors,
	testing::Values(UsageCase{{"--only", "other"}, "--only: gbdk or asm"},
			UsageCase{{"--only"}, "--only: its value is missing"},
			UsageCase{{"--jobs", "0"}, "--jobs: a number from 1 to 1024"},
			UsageCase{{"--jobs", "1025"}, "--jobs: a number from 1 to 1024"},
			UsageCase{{"-j", "many"}, "--jobs: a number from 1 to 1024"},
			UsageCase{{"-j", "99999999999999999999"},
				  "--jobs: a number from 1 to 1024"},
			UsageCase{{"x", "--jobs"}, "--jobs: its value is missing"},
			UsageCase{{"--bogus", "x"}, "unknown option: --bogus"},
			UsageCase{{"--json", "--paths"}, "--paths excludes --json"},
			UsageCase{{"--ext", ""}, "--ext: an empty extension"},
			UsageCase{{"--ext", "gb,,gbc"}, "--ext: an empty extension"},
			UsageCase{{"--dry-run", "x"}, "--dry-run goes with --move-to or --copy-to"},
			UsageCase{{"--missing", "x"}, "--missing goes with --dat"},
			UsageCase{{"--dat", "a.dat", "--missing", "--paths"},
				  "--missing writes lines or --json, not --paths or -0"},
			UsageCase{{"x", "--dat"}, "--dat: its value is missing"}));

// Each --dat takes one FILE, the PATHs after it staying PATHs, and reads
// every image whole.
TEST(Options, DatsTakeOneFileEach)
{
	const Parsed p = parse({"--dat", "a.dat", "x", "--dat", "b.dat", "y", "--missing"});
	ASSERT_EQ(p.status, std::nullopt) << p.err;
	EXPECT_EQ(p.options.datFiles, (std::vector<std::string>{"a.dat", "b.dat"}));
	EXPECT_EQ(p.options.paths, (std::vector<std::string>{"x", "y"}));
	// Nothing here passes --verify: --dat turns it on, and the plain parse below shows that it is
	// otherwise off.
	EXPECT_TRUE(p.options.verify);
	EXPECT_TRUE(p.options.missing);
	EXPECT_FALSE(parse({"x"}).options.verify);
}

TEST(Options, Set)
{
	// "GB" gains its dot and loses its capitals, ".bin" stays as it is, and "ASM" is taken in any
	// case. -0 alone also selects the paths form.
	const Parsed p = parse({"--ext", "GB,.bin", "--only", "ASM", "-0", "-j", "3", "a", "b"});
	ASSERT_EQ(p.status, std::nullopt) << p.err;
	EXPECT_EQ(p.options.extensions, (std::vector<std::string>{".gb", ".bin"}));
	EXPECT_EQ(p.options.only, scan::Only::Asm);
	EXPECT_EQ(p.options.form, scan::Form::Paths);
	EXPECT_TRUE(p.options.nul);
	EXPECT_EQ(p.options.jobs, 3U);
	EXPECT_EQ(p.options.paths, (std::vector<std::string>{"a", "b"}));

	const Parsed none = parse({});
	ASSERT_EQ(none.status, std::nullopt);
	EXPECT_EQ(none.options.paths, std::vector<std::string>{"."});
	EXPECT_EQ(none.options.extensions, (std::vector<std::string>{".gb", ".gbc", ".sgb"}));
}

// A PATH forgotten after --ext's list must not become the list, with "."
// scanned for nothing in its place.
TEST(Options, ExtCannotSwallowAPath)
{
	// A folder that surely exists, so the word after --ext names something on disk, which is what
	// makes it suspect as a list.
	const std::filesystem::path there = std::filesystem::temp_directory_path();
	const Parsed swallowed = parse({"--ext", there.string()});
	EXPECT_EQ(swallowed.status, std::optional<int>(2));
	EXPECT_NE(swallowed.err.find("give the list first"), std::string::npos) << swallowed.err;

	// A list that names nothing here, one written --ext=LIST, or one with
	// the PATH after it, is a list.
	for (const std::vector<std::string> &args :
	     std::vector<std::vector<std::string>>{{"--ext", "no-such-name-here.d"},
						   {"--ext=" + there.string()},
						   {"--ext", there.string(), there.string()}}) {
		// The first case relies on the working directory holding nothing of that name.
		EXPECT_EQ(parse(args).status, std::nullopt) << args.front();
	}
}

TEST(Options, HelpHasNoLibraryPlaceholders)
{
	const Parsed p = parse({"--help"});
	EXPECT_EQ(p.status, std::optional<int>(0));
	for (const char *word : {"TEXT", "UINT", "Excludes", "in [", ":{", "REQUIRED"}) {
		EXPECT_EQ(p.out.find(word), std::string::npos) << word << " in:\n" << p.out;
	}
	// The words that must appear also keep the loop above honest, as an empty help text would pass
	// it.
	for (const char *shown : {"--ext LIST", "--only gbdk|asm", "-j,--jobs N", "--move-to DIR",
				  "--copy-to DIR", "PATH ..."}) {
		EXPECT_NE(p.out.find(shown), std::string::npos) << shown << " not in:\n" << p.out;
	}
}

} // namespace
