// The program as a user meets it: its own process, exact standard output,
// empty standard error, exact status.
#include "images.h"
#include "needs.h"
#include "run.h"
#include "scratch.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using romtell::test::flipped;
using romtell::test::gbdkImage;
using romtell::test::onPath;
using romtell::test::Outcome;
using romtell::test::programPath;
using romtell::test::put;
using romtell::test::readFile;
using romtell::test::Signature;
using romtell::test::Spawn;
using romtell::test::Stdout;
using romtell::test::textMode;

namespace {

const std::string Gbdk = gbdkImage();
const std::string Name40 = std::string(37, 'a') + ".gb";
const std::string Name50 = std::string(47, 'b') + ".gb";
const std::string Usage = "usage: ROMTELL rom.gb\n";
const std::string ReadError = "Error reading header!\n";

std::string openError(const std::string &path)
{
	return "Error opening file: " + path + "\n";
}

std::string verdict(const std::string &path, const std::string &word)
{
	return romtell::test::line(path, word == "GBDK");
}

// A bash script that runs the program on image with standard output
// appended to a log already past the file-size limit, and fails unless the
// log is exactly as long afterwards. The limit leaves room for the small
// files that valgrind writes for itself.
std::string appendToFullLog(const std::string &image)
{
	return R"sh(head -c 1048576 /dev/zero >log.txt; ulimit -f 1000; "$@" )sh" + image +
	       R"sh( >>log.txt; s=$?; [ "$(wc -c <log.txt)" -eq 1048576 ] || s=99; rm log.txt; exit $s)sh";
}

struct Fixture {
	std::string name;
	std::string bytes;
};

const std::vector<Fixture> &fixtures()
{
	static const std::vector<Fixture> all = [] {
		std::string outside = Gbdk;
		for (std::size_t i = 0; i < outside.size(); ++i)
			if (i < 16 || i >= 32)
				outside[i] = static_cast<char>(~outside[i]);
		std::string at0(32, '\0');
		std::string at17(33, '\0');
		for (std::size_t i = 0; i < Signature.size(); ++i) {
			at0[i] = static_cast<char>(Signature[i]);
			at17[17 + i] = static_cast<char>(Signature[i]);
		}
		std::string text;
		while (text.size() < 200)
			text += "This is a plain text file, not a Game Boy image.\n";
		return std::vector<Fixture>{
			{"gbdk.gb", Gbdk},
			{"asm.gb", std::string(512, '\xff')},
			{"flip-first.gb", flipped(Gbdk, 16, 0x01)},
			{"flip-middle.gb", flipped(Gbdk, 24, 0x80)},
			{"flip-last.gb", flipped(Gbdk, 31, 0x01)},
			{"outside.gb", outside},
			{"text.txt", text},
			{"empty.gb", ""},
			{"short15.gb", Gbdk.substr(0, 15)},
			{"short16.gb", Gbdk.substr(0, 16)},
			{"short31.gb", Gbdk.substr(0, 31)},
			{"exact32.gb", Gbdk.substr(0, 32)},
			{"at0.gb", at0},
			{"at17.gb", at17},
			{"-gbdk.gb", Gbdk},
			{"100%s%n%%.gb", Gbdk},
			{Name40, Gbdk},
			{Name50, Gbdk},
			{"café.gb", Gbdk},
			{"ポケモン 金.gb", Gbdk},
			{"locked.gb", Gbdk},
			{"big.gb", Gbdk},
		};
	}();
	return all;
}

enum class Via {
	Direct,   // the program with the case's arguments
	Bash,     // args[0] is a bash script; "$@" in it runs the program
	BashName, // as Bash, but bash names the input itself (a process
		  // substitution): the script writes that name to path.txt,
		  // and out is the verdict word the line must give for it
	Sparse,   // as Direct, once big.gb has grown to 4 GiB
	Nobody,   // as an unprivileged user, for permission checks under root
	Terminal, // tty.gb is a pseudo-terminal that has been sent one ^D
	HangUp,   // as a session leader with no terminal; tty.gb is a
		  // pseudo-terminal that hangs up once the program has it open
};

bool exists(const char *path)
{
	std::error_code ignored;
	return fs::exists(path, ignored);
}

bool spawns(Stdout mode)
{
	Spawn how;
	how.stdoutMode = mode;
	return romtell::test::supported(how);
}

// What a case needs of the system it runs on, as the reason it is skipped
// where the system lacks it: empty where it has it.
using Need = std::string (*)();

std::string unless(bool met, const char *why)
{
	return met ? "" : why;
}

std::string whyNoProc()
{
	return unless(exists("/proc/self/mem"), "needs /proc");
}
std::string whyNoDev()
{
	return unless(exists("/dev/null") && exists("/dev/zero"), "needs /dev/null and /dev/zero");
}
std::string whyNoLinks()
{
	std::error_code ignored;
	return unless(fs::is_symlink("link.gb", ignored), "needs symbolic links");
}
std::string whyNoSocket()
{
	std::error_code ignored;
	return unless(fs::is_socket("socket.gb", ignored), "needs a Unix socket file");
}
// A file mode that forbids reading binds anyone but root, and setpriv lets
// root become someone it binds.
std::string whyNoModes()
{
	std::FILE *f = std::fopen("locked.gb", "rb");
	if (f == nullptr)
		return "";
	std::fclose(f);
	const std::string why = romtell::test::whyNotAsNobody(programPath());
	return why.empty() ? "" : "needs file modes that forbid reading, or else it " + why;
}
std::string whyNoBash()
{
	return unless(onPath("bash"), "needs bash");
}
std::string whyNoLimit()
{
	return unless(onPath("bash"), "needs a file-size limit (bash ulimit -f)");
}
std::string whyNoSinks()
{
	return unless(spawns(Stdout::Closed) && spawns(Stdout::Broken),
		      "needs a closed or broken standard output");
}
std::string whyNoFull()
{
	return unless(exists("/dev/full"), "needs /dev/full");
}
std::string whyNoFullMem()
{
	return unless(exists("/dev/full") && exists("/proc/self/mem"), "needs /dev/full and /proc");
}

#ifdef ROMTELL_SHORT_READ
// Reads that come up short or fail, from tests/short_read.cpp, preloaded
// into a program linked dynamically and started directly: the suite's own
// build, not one named by ROMTELL_PROGRAM, which may be static, and not
// under a launcher, whose own reads it would fail.
std::string whyNoPreload()
{
	const char *other = std::getenv("ROMTELL_PROGRAM");
	return unless((other == nullptr || *other == '\0') && !romtell::test::launched() &&
			      exists(ROMTELL_SHORT_READ),
		      "needs the suite's own dynamically linked build, started with no "
		      "launcher, for LD_PRELOAD");
}
std::string preloaded(const std::string &settings, const std::string &command)
{
	// The sanitizer's runtime would otherwise refuse to come second.
	return "LD_PRELOAD='" ROMTELL_SHORT_READ "' " + settings +
	       " ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 " + command;
}
#endif

struct Case {
	const char *name;
	std::vector<std::string> args;
	std::string out;
	int status;
	// What the case needs that some systems lack; nullptr where it runs
	// anywhere.
	Need needs = nullptr;
	Via via = Via::Direct;
	Stdout stdoutMode = Stdout::Capture;
};

const std::vector<Case> &cases()
{
	static const std::vector<Case> all = {
		// Argument count, checked before anything is opened.
		{"NoArgument", {}, Usage, 2},
		{"TwoArguments", {"gbdk.gb", "gbdk.gb"}, Usage, 2},
		{"ThreeArguments", {"gbdk.gb", "asm.gb", "text.txt"}, Usage, 2},

		// Names that do not open.
		{"HelpIsAPath", {"-h"}, openError("-h"), 2},
		{"EmptyArgument", {""}, openError(""), 2},
		{"Missing", {"missing.gb"}, openError("missing.gb"), 2},
		{"Directory", {"dir.gb"}, openError("dir.gb"), 2},
		{"DotDirectory", {"."}, openError("."), 2},
		{"NotADirectory", {"gbdk.gb/rom.gb"}, openError("gbdk.gb/rom.gb"), 2},
		{"NameTooLong", {std::string(300, 'n')}, openError(std::string(300, 'n')), 2},

		// The verdict rests on bytes 16..31 alone, compared exactly.
		{"Gbdk", {"gbdk.gb"}, std::string(33, ' ') + "gbdk.gb -- GBDK\n", 0},
		{"Asm", {"asm.gb"}, std::string(34, ' ') + "asm.gb -- ASM\n", 1},
		{"FlipFirstByte", {"flip-first.gb"}, verdict("flip-first.gb", "ASM"), 1},
		{"FlipMiddleByte", {"flip-middle.gb"}, verdict("flip-middle.gb", "ASM"), 1},
		{"FlipLastByte", {"flip-last.gb"}, verdict("flip-last.gb", "ASM"), 1},
		{"ChangeOutside", {"outside.gb"}, verdict("outside.gb", "GBDK"), 0},
		{"PlainText", {"text.txt"}, verdict("text.txt", "ASM"), 1},
		{"SignatureAtStart", {"at0.gb"}, verdict("at0.gb", "ASM"), 1},
		{"SignatureOneLate", {"at17.gb"}, verdict("at17.gb", "ASM"), 1},
		{"Image4GiB", {"big.gb"}, verdict("big.gb", "GBDK"), 0, nullptr, Via::Sparse},

		// Short files: a header that did not all arrive is never GBDK.
		{"Empty", {"empty.gb"}, verdict("empty.gb", "ASM"), 1},
		{"Short15", {"short15.gb"}, verdict("short15.gb", "ASM"), 1},
		{"Short16", {"short16.gb"}, verdict("short16.gb", "ASM"), 1},
		{"Short31", {"short31.gb"}, verdict("short31.gb", "ASM"), 1},
		{"Exactly32", {"exact32.gb"}, verdict("exact32.gb", "GBDK"), 0},

		// The name is printed as given, right-aligned in 40 bytes.
		{"Name40", {Name40}, Name40 + " -- GBDK\n", 0},
		{"Name50", {Name50}, Name50 + " -- GBDK\n", 0},
		{"NameWithPercent",
		 {"100%s%n%%.gb"},
		 std::string(28, ' ') + "100%s%n%%.gb -- GBDK\n",
		 0},
		{"NameWithHyphen", {"-gbdk.gb"}, verdict("-gbdk.gb", "GBDK"), 0},
		{"NameNotNormalised", {"./gbdk.gb"}, verdict("./gbdk.gb", "GBDK"), 0},
		{"NameAccented", {"café.gb"}, std::string(32, ' ') + "café.gb -- GBDK\n", 0},
		{"NameJapanese", {"ポケモン 金.gb"}, verdict("ポケモン 金.gb", "GBDK"), 0},

		// A real read error: offset 16 of our own memory is never mapped.
		{"ReadError", {"/proc/self/mem"}, ReadError, 2, whyNoProc},

		{"DevNull", {"/dev/null"}, verdict("/dev/null", "ASM"), 1, whyNoDev},
		{"DevZero", {"/dev/zero"}, verdict("/dev/zero", "ASM"), 1, whyNoDev},
		{"Symlink", {"link.gb"}, verdict("link.gb", "GBDK"), 0, whyNoLinks},
		{"DanglingSymlink", {"dangling.gb"}, openError("dangling.gb"), 2, whyNoLinks},
		{"SymlinkLoop", {"loop.gb"}, openError("loop.gb"), 2, whyNoLinks},
		{"SymlinkToDirectory", {"dirlink.gb"}, openError("dirlink.gb"), 2, whyNoLinks},
		{"Socket", {"socket.gb"}, openError("socket.gb"), 2, whyNoSocket},
		{"Unreadable", {"locked.gb"}, openError("locked.gb"), 2, whyNoModes, Via::Nobody},

		// Input that cannot seek must still be judged by bytes 16..31.
		{"Pipe",
		 {R"(cat gbdk.gb | "$@" /dev/stdin)"},
		 verdict("/dev/stdin", "GBDK"),
		 0,
		 whyNoBash,
		 Via::Bash},
		{"PipeStartingWithSignature",
		 {R"(tail -c +17 gbdk.gb | "$@" /dev/stdin)"},
		 verdict("/dev/stdin", "ASM"),
		 1,
		 whyNoBash,
		 Via::Bash},
		// Exactly the signature, then the end: the 16 bytes skipped are
		// not a header, and nothing arrives after them.
		{"PipeOfOnlyTheSignature",
		 {R"(tail -c +17 gbdk.gb | head -c 16 | "$@" /dev/stdin)"},
		 verdict("/dev/stdin", "ASM"),
		 1,
		 whyNoBash,
		 Via::Bash},
		{"PipeShort",
		 {R"(head -c 20 gbdk.gb | "$@" /dev/stdin)"},
		 verdict("/dev/stdin", "ASM"),
		 1,
		 whyNoBash,
		 Via::Bash},
		{"PipeInPieces",
		 {R"({ head -c 10 gbdk.gb; sleep 0.1; tail -c +11 gbdk.gb; } | "$@" /dev/stdin)"},
		 verdict("/dev/stdin", "GBDK"),
		 0,
		 whyNoBash,
		 Via::Bash},
		{"ProcessSubstitution",
		 {R"(named() { printf %s "${!#}" >path.txt; "$@"; }; named "$@" <(cat gbdk.gb))"},
		 "GBDK",
		 0,
		 whyNoBash,
		 Via::BashName},
		{"RedirectedFile",
		 {R"("$@" /dev/stdin < gbdk.gb)"},
		 verdict("/dev/stdin", "GBDK"),
		 0,
		 whyNoBash,
		 Via::Bash},
		// If the program never opens the FIFO, the writer would wait for
		// a reader for ever: it goes when the program has.
		{"Fifo",
		 {R"(mkfifo fifo.gb && { cat gbdk.gb > fifo.gb & } && "$@" fifo.gb; s=$?; kill $! 2>/dev/null; wait; rm -f fifo.gb; exit $s)"},
		 verdict("fifo.gb", "GBDK"),
		 0,
		 whyNoBash,
		 Via::Bash},

#ifdef ROMTELL_SHORT_READ
		// A file system that returns fewer bytes than asked (FUSE with
		// direct_io, network file systems) still gives the header whole.
		{"ShortReadsOf8",
		 {preloaded("ROMTELL_READ_AT_MOST=8", R"("$@" gbdk.gb)")},
		 verdict("gbdk.gb", "GBDK"),
		 0,
		 whyNoPreload,
		 Via::Bash},
		{"ShortReadsOf8Asm",
		 {preloaded("ROMTELL_READ_AT_MOST=8", R"("$@" flip-last.gb)")},
		 verdict("flip-last.gb", "ASM"),
		 1,
		 whyNoPreload,
		 Via::Bash},
		{"ShortReadsOf1",
		 {preloaded("ROMTELL_READ_AT_MOST=1", R"("$@" gbdk.gb)")},
		 verdict("gbdk.gb", "GBDK"),
		 0,
		 whyNoPreload,
		 Via::Bash},
		{"ShortReadsOf1Asm",
		 {preloaded("ROMTELL_READ_AT_MOST=1", R"("$@" flip-last.gb)")},
		 verdict("flip-last.gb", "ASM"),
		 1,
		 whyNoPreload,
		 Via::Bash},
		{"ShortReadsOf1Pipe",
		 {"cat gbdk.gb | " + preloaded("ROMTELL_READ_AT_MOST=1", R"("$@" /dev/stdin)")},
		 verdict("/dev/stdin", "GBDK"),
		 0,
		 whyNoPreload,
		 Via::Bash},
		// A read that fails is a failure, never the end of the input.
		{"ReadErrorOnFile",
		 {preloaded("ROMTELL_READ_FAILS=1", R"("$@" gbdk.gb)")},
		 ReadError,
		 2,
		 whyNoPreload,
		 Via::Bash},
		{"ReadErrorOnPipe",
		 {"cat gbdk.gb | " + preloaded("ROMTELL_READ_FAILS=1", R"("$@" /dev/stdin)")},
		 ReadError,
		 2,
		 whyNoPreload,
		 Via::Bash},
#endif

		// Output that goes nowhere changes nothing in the status.
		{"ClosedStdoutGbdk", {"gbdk.gb"}, "", 0, whyNoSinks, Via::Direct, Stdout::Closed},
		{"ClosedStdoutAsm", {"asm.gb"}, "", 1, whyNoSinks, Via::Direct, Stdout::Closed},
		{"ClosedStdoutError",
		 {"missing.gb"},
		 "",
		 2,
		 whyNoSinks,
		 Via::Direct,
		 Stdout::Closed},
		{"FullStdoutGbdk", {"gbdk.gb"}, "", 0, whyNoFull, Via::Direct, Stdout::Full},
		{"FullStdoutAsm", {"asm.gb"}, "", 1, whyNoFull, Via::Direct, Stdout::Full},
		{"FullStdoutError",
		 {"/proc/self/mem"},
		 "",
		 2,
		 whyNoFullMem,
		 Via::Direct,
		 Stdout::Full},
		{"BrokenPipeGbdk", {"gbdk.gb"}, "", 0, whyNoSinks, Via::Direct, Stdout::Broken},
		{"BrokenPipeAsm", {"asm.gb"}, "", 1, whyNoSinks, Via::Direct, Stdout::Broken},
		{"BrokenPipeError", {}, "", 2, whyNoSinks, Via::Direct, Stdout::Broken},
		// Writes fail with EFBIG where SIGXFSZ would otherwise end the run.
		{"FileSizeLimitGbdk", {appendToFullLog("gbdk.gb")}, "", 0, whyNoLimit, Via::Bash},
		{"FileSizeLimitAsm", {appendToFullLog("asm.gb")}, "", 1, whyNoLimit, Via::Bash},
		{"FileSizeLimitError",
		 {appendToFullLog("missing.gb")},
		 "",
		 2,
		 whyNoLimit,
		 Via::Bash},

		// Terminals: an end of file inside the first 16 bytes ends the
		// input, and a terminal handed to a session leader is not
		// adopted, so its hangup cannot end the run with SIGHUP.
		{"TerminalEndOfFile",
		 {"tty.gb"},
		 verdict("tty.gb", "ASM"),
		 1,
		 romtell::test::whyNoPtys,
		 Via::Terminal},
		{"TerminalHangUp",
		 {"tty.gb"},
		 ReadError,
		 2,
		 romtell::test::whyNoSession,
		 Via::HangUp},
	};
	return all;
}

// Names the case in ctest's listing instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class Cli : public testing::TestWithParam<Case> {
protected:
	// Every case gets a scratch folder of its own.
	void SetUp() override
	{
		scratch.emplace("romtell-test-");
		for (const auto &f : fixtures())
			put(f.name, f.bytes);
		fs::create_directory("dir.gb");
#ifndef _WIN32
		fs::create_symlink("gbdk.gb", "link.gb");
		fs::create_symlink("nowhere.gb", "dangling.gb");
		fs::create_symlink("loop.gb", "loop.gb");
		fs::create_directory_symlink("dir.gb", "dirlink.gb");
		fs::permissions("locked.gb", fs::perms::none);

		const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
		ASSERT_GE(sock, 0);
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "socket.gb");
		ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
		close(sock);
#endif
	}

	void TearDown() override
	{
		scratch.reset();
	}

	std::vector<std::string> command(const Case &c) const
	{
		std::vector<std::string> cmd;
		switch (c.via) {
		case Via::Direct:
		case Via::Sparse:
		case Via::Terminal:
		case Via::HangUp:
			break;
		case Via::Bash:
		case Via::BashName:
			cmd = {"bash", "-c", c.args[0], "romtell"};
			break;
		case Via::Nobody:
			if (romtell::test::root())
				cmd = romtell::test::asNobody(programPath());
			break;
		}
		const auto prog = c.via == Via::Nobody && romtell::test::root()
					  ? std::vector<std::string>{}
					  : romtell::test::program();
		cmd.insert(cmd.end(), prog.begin(), prog.end());
		if (c.via != Via::Bash && c.via != Via::BashName)
			cmd.insert(cmd.end(), c.args.begin(), c.args.end());
		return cmd;
	}

	std::optional<romtell::test::Scratch> scratch;
};

TEST_P(Cli, Case)
{
	const Case &c = GetParam();
	if (c.needs != nullptr) {
		const std::string why = c.needs();
		if (!why.empty())
			GTEST_SKIP() << c.name << " " << why;
	}
	// Sparse where the file system allows: 4 GiB of which 512 bytes are
	// written. Made for its case alone: without sparse files, such as on
	// FAT, it is a real 4 GiB.
	if (c.via == Via::Sparse)
		fs::resize_file("big.gb", std::uintmax_t{4} << 30);
	Spawn how;
	how.stdoutMode = c.stdoutMode;
#ifndef _WIN32
	std::optional<romtell::test::Terminal> tty;
	if (c.via == Via::Terminal || c.via == Via::HangUp) {
		tty.emplace(romtell::test::Terminal::Mode::Typed);
		ASSERT_TRUE(tty->ready()) << "cannot make a pseudo-terminal";
		fs::create_symlink(tty->path(), "tty.gb");
	}
	if (c.via == Via::Terminal)
		tty->endOfFile();
	if (c.via == Via::HangUp) {
		how.newSession = true;
		how.meanwhile = [&tty] { tty->hangUpOnceOpen(); };
	}
#endif
	const Outcome got = romtell::test::run(command(c), how);
	std::string out = c.out;
	int status = c.status;
	// A hangup that meets the read under way fails it (EIO); one that comes
	// before the read leaves an ended input, which is ASM. Which of the two
	// happens is the scheduler's choice; the status holds the verdict in both.
	if (c.via == Via::HangUp && got.status == 1) {
		out = verdict("tty.gb", "ASM");
		status = 1;
	}
	if (c.via == Via::BashName)
		out = verdict(readFile("path.txt"), c.out);
	EXPECT_EQ(got.out, textMode(out));
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, status);
}

INSTANTIATE_TEST_SUITE_P(Table, Cli, testing::ValuesIn(cases()),
			 [](const testing::TestParamInfo<Case> &p) {
				 return std::string(p.param.name);
			 });

// The image is opened read-only, even when it lands on descriptor 1 because
// standard output was closed.
TEST_F(Cli, ImageUntouched)
{
	const auto before = fs::last_write_time("gbdk.gb");
	auto cmd = romtell::test::program();
	cmd.emplace_back("gbdk.gb");
	Spawn how;
	if (spawns(Stdout::Closed))
		how.stdoutMode = Stdout::Closed;
	const Outcome got = romtell::test::run(cmd, how);
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 0);
	EXPECT_EQ(readFile("gbdk.gb"), Gbdk);
	EXPECT_EQ(fs::last_write_time("gbdk.gb"), before);
}

// How long the process id is that -f puts in front of a line of an strace
// log, with the spaces after it; 0 where there is none.
std::size_t pidLength(const std::string &line)
{
	std::size_t i = 0;
	while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])))
		++i;
	if (i == 0 || i == line.size() || line[i] != ' ')
		return 0;
	while (i < line.size() && line[i] == ' ')
		++i;
	return i;
}

// The lines of an strace -f log, each call whole (a call that another
// thread interrupted, "<unfinished ...>", is joined to its "resumed" end)
// and with the padding before its result taken out.
std::vector<std::string> calls(const std::string &log)
{
	std::vector<std::string> lines;
	std::map<std::string, std::string> pending; // by process id
	std::size_t start = 0;
	while (start < log.size()) {
		std::size_t end = log.find('\n', start);
		if (end == std::string::npos)
			end = log.size();
		std::string raw;
		for (std::size_t i = start; i < end; ++i)
			if (log[i] != ' ' || raw.empty() || raw.back() != ' ')
				raw += log[i];
		start = end + 1;
		const std::string pid = raw.substr(0, pidLength(raw));
		const std::string line = raw.substr(pid.size());
		const std::string unfinished = " <unfinished ...>";
		const std::size_t cut = line.size() - std::min(line.size(), unfinished.size());
		if (cut > 0 && line.compare(cut, std::string::npos, unfinished) == 0) {
			pending[pid] = line.substr(0, cut);
			continue;
		}
		if (line.rfind("<... ", 0) == 0) {
			const std::size_t resumed = line.find(" resumed>");
			if (resumed != std::string::npos && pending.count(pid) != 0) {
				lines.push_back(pending[pid] + line.substr(resumed + 9));
				pending.erase(pid);
			}
			continue;
		}
		lines.push_back(line);
	}
	return lines;
}

bool startsWith(const std::string &s, const std::string &prefix)
{
	return s.rfind(prefix, 0) == 0;
}

// The calls that a run made on its image, as strace -f logged them: the open
// (the only one of the image), then every call on its descriptor up to and
// including the close, leaving out status queries (fstat and the like, which
// change nothing); and whether standard output was written before that close.
struct ImageCalls {
	std::string open;
	std::vector<std::string> after;
	int opens = 0;
	bool writtenFirst = false;
};

ImageCalls imageCalls(const std::string &log, const std::string &image)
{
	ImageCalls seen;
	std::string fd;
	bool closed = false;
	for (const auto &line : calls(log)) {
		if (startsWith(line, "write(1,") || startsWith(line, "writev(1,")) {
			seen.writtenFirst = seen.writtenFirst || !closed;
			continue;
		}
		if ((startsWith(line, "open(") || startsWith(line, "openat(") ||
		     startsWith(line, "openat2(")) &&
		    line.find('"' + image + '"') != std::string::npos) {
			if (++seen.opens == 1) {
				seen.open = line;
				fd = line.substr(line.rfind(" = ") + 3);
			}
			continue;
		}
		if (fd.empty() || closed)
			continue;
		const std::size_t paren = line.find('(');
		const std::string args = line.substr(paren == std::string::npos ? 0 : paren + 1);
		if (!startsWith(args, fd + ",") && !startsWith(args, fd + ")"))
			continue;
		const std::string name = line.substr(0, paren);
		if (name == "fstat" || name == "fstat64" || name == "newfstatat" ||
		    name == "statx" || (name == "fcntl" && startsWith(args, fd + ", F_GETFL)")))
			continue;
		seen.after.push_back(line);
		closed = name == "close";
	}
	return seen;
}

// What a regular file sees, as the kernel sees it: one open, read-only; one
// positioning to byte 16; one read asking for 16 bytes, which a whole image
// answers in full; a file shorter than 32 bytes answers with fewer and is
// asked once more for the rest, which its end answers with 0; one close,
// before anything is written to standard output. valgrind and qemu make the program's calls on
// its behalf, so the launcher changes none of this.
TEST_F(Cli, SystemCallsOnTheImage)
{
	ROMTELL_NEEDS(romtell::test::whyNoTool("strace", "strace"));
	struct Image {
		const char *name;
		int arrives; // what the first read returns
		const char *word;
		int status;
	};
	for (const Image &image :
	     {Image{"gbdk.gb", 16, "GBDK", 0}, Image{"short31.gb", 15, "ASM", 1},
	      Image{"short16.gb", 0, "ASM", 1}}) {
		SCOPED_TRACE(image.name);
		auto cmd = romtell::test::straced("trace.txt", {"-s", "0"});
		const auto prog = romtell::test::program();
		cmd.insert(cmd.end(), prog.begin(), prog.end());
		cmd.emplace_back(image.name);
		const Outcome got = romtell::test::run(cmd);
		ASSERT_EQ(got.status, image.status) << got.err;
		EXPECT_EQ(got.out, verdict(image.name, image.word));

		const std::string log = readFile("trace.txt");
		const ImageCalls seen = imageCalls(log, image.name);
		ASSERT_EQ(seen.opens, 1) << log;
		EXPECT_NE(seen.open.find("O_RDONLY"), std::string::npos) << seen.open;
		for (const char *flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"})
			EXPECT_EQ(seen.open.find(flag), std::string::npos) << seen.open;
		const std::string fd = seen.open.substr(seen.open.rfind(" = ") + 3);
		// strace -s 0 shows the bytes read as "" and marks what it left
		// out with ...
		std::vector<std::string> expected = {
			"lseek(" + fd + ", 16, SEEK_SET) = 16",
			"read(" + fd + ", \"\"" + (image.arrives > 0 ? "..." : "") +
				", 16) = " + std::to_string(image.arrives),
		};
		if (image.arrives > 0 && image.arrives < 16)
			expected.push_back("read(" + fd + ", \"\", " +
					   std::to_string(16 - image.arrives) + ") = 0");
		expected.push_back("close(" + fd + ") = 0");
		EXPECT_EQ(seen.after, expected);
		// The calls, for whoever reads the log (the benchmark reports them).
		std::printf("calls on %s: %s\n", image.name, seen.open.c_str());
		for (const auto &call : seen.after)
			std::printf("calls on %s: %s\n", image.name, call.c_str());
		EXPECT_FALSE(seen.writtenFirst)
			<< "standard output was written before the image was closed";
	}
}

} // namespace
