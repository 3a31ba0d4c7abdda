// romtell-scan as a user meets it: its own process, a collection made afresh
// in a scratch folder for each case, exact standard output, standard error
// and status.
#include "archives.h"
#include "images.h"
#include "needs.h"
#include "run.h"
#include "scratch.h"
#include "terminal.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef ROMTELL_HAVE_ZSTD
#include <zlib.h>
#include <zstd.h>
#endif

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using romtell::test::archiveOf;
using romtell::test::failure;
using romtell::test::flipped;
using romtell::test::gbdkImage;
using romtell::test::line;
using romtell::test::Member;
using romtell::test::noise;
using romtell::test::onPath;
using romtell::test::Outcome;
using romtell::test::paxFormat;
using romtell::test::ptys;
using romtell::test::put;
using romtell::test::randomBytes;
using romtell::test::readFile;
using romtell::test::sevenZipFormat;
using romtell::test::Spawn;
using romtell::test::Stdout;
using romtell::test::writeArchive;
using romtell::test::Writer;
using romtell::test::ZipDeflated;
using romtell::test::ZipEncrypted;
using romtell::test::zipFormat;
using romtell::test::ZipStored;
using romtell::test::ZipUtf8;
#ifndef _WIN32
using romtell::test::Terminal;
#endif

namespace {

const std::string Gbdk = gbdkImage();
const std::string Asm = romtell::test::image(false);

// For names that are not UTF-8, which only the POSIX cases meet.
#ifndef _WIN32
std::string base64(const std::string &bytes)
{
	static const char *const digits =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	for (std::size_t i = 0; i < bytes.size(); i += 3) {
		std::uint32_t n = 0;
		for (std::size_t j = 0; j < 3; ++j)
			n = n << 8 |
			    (i + j < bytes.size() ? static_cast<unsigned char>(bytes[i + j]) : 0U);
		const std::size_t have = std::min<std::size_t>(3, bytes.size() - i);
		for (std::size_t j = 0; j < 4; ++j)
			out += j <= have ? digits[n >> (18 - 6 * j) & 63] : '=';
	}
	return out;
}

// Undoes base64() and nothing looser: a character out of the alphabet or
// missing padding gives "<bad base64>".
std::string unbase64(const std::string &text)
{
	static const std::string digits =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	if (text.size() % 4 != 0)
		return "<bad base64>";
	std::string out;
	for (std::size_t i = 0; i < text.size(); i += 4) {
		std::uint32_t n = 0;
		int pads = 0;
		for (std::size_t j = 0; j < 4; ++j) {
			const char c = text[i + j];
			const std::size_t d = digits.find(c);
			if (c == '=' && i + 4 == text.size() && j >= 2)
				++pads;
			else if (d == std::string::npos || pads > 0)
				return "<bad base64>";
			n = n << 6 | static_cast<std::uint32_t>(d == std::string::npos ? 0 : d);
		}
		for (int j = 0; j < 3 - pads; ++j)
			out += static_cast<char>(n >> (16 - 8 * j) & 0xff);
	}
	return out;
}

#endif

// ---- Archives -----------------------------------------------------------------

unsigned le16(const std::string &s, std::size_t at)
{
	return static_cast<unsigned>(static_cast<unsigned char>(s.at(at))) |
	       static_cast<unsigned>(static_cast<unsigned char>(s.at(at + 1))) << 8U;
}

#ifndef _WIN32
// Writes bytes into the FIFO at path once a reader has opened it, after
// waiting delay. It gives up after 10 s, well before the run's deadline, so
// that a program that never opens it (one that stopped on a usage error,
// say) fails its case in time for the next run of the case to be made.
void feedFifo(const std::string &path, const std::string &bytes, std::chrono::milliseconds delay)
{
	// The delay counts from the reader's open, however long the program
	// (under valgrind, say) takes to come to it.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	int fd = -1;
	while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
	       std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	if (fd < 0)
		return;
	std::this_thread::sleep_for(delay);
	if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
		ADD_FAILURE() << "cannot write the FIFO";
	close(fd);
}

#endif

// Lines end in CR LF on Windows, as romtell's do there; the cases expect
// the line feeds of other systems (ScanWindows.NamesOutsideAscii holds the
// CR LF).
Outcome lineFeeds(Outcome o)
{
	o.out = romtell::test::lineFeeds(o.out);
	o.err = romtell::test::lineFeeds(o.err);
	return o;
}

// ---- The fixture ------------------------------------------------------------

// Every case works in a scratch folder of its own. The program's output is
// captured there too.
class Scan : public testing::Test {
protected:
	void SetUp() override
	{
		scratch.emplace("romtell-scan-test-");
	}

	void TearDown() override
	{
		scratch.reset();
	}

	static Outcome scan(const std::vector<std::string> &args, const Spawn &how = {})
	{
		return lineFeeds(romtell::test::scan(args, how));
	}

	// The program run through sh, which first redirects descriptor fd to
	// the file at path.
	static Outcome scanRedirected(int fd, const std::string &path,
				      const std::vector<std::string> &args, const Spawn &how = {})
	{
		std::vector<std::string> cmd = {"sh", "-c",
						"exec \"$@\" " + std::to_string(fd) +
							(fd == 0 ? "<" : ">") + "\"$0\"",
						path};
		const auto prog = romtell::test::program(romtell::test::scanProgramPath());
		cmd.insert(cmd.end(), prog.begin(), prog.end());
		cmd.insert(cmd.end(), args.begin(), args.end());
		return romtell::test::run(cmd, how);
	}

	std::optional<romtell::test::Scratch> scratch;
};

// ---- Verdicts -----------------------------------------------------------------

// Every loose image's line is the one romtell itself prints for that file.
TEST_F(Scan, VerdictIsRomtells)
{
	std::string text;
	while (text.size() < 200)
		text += "This is a plain text file, not a Game Boy image.\n";
	const std::vector<std::pair<std::string, std::string>> images = {
		{"gbdk.gb", Gbdk},
		{"asm.gb", std::string(512, '\xff')},
		{"flip-first.gb", flipped(Gbdk, 16, 0x01)},
		{"flip-last.gb", flipped(Gbdk, 31, 0x80)},
		{"short31.gb", Gbdk.substr(0, 31)},
		{"exact32.gb", Gbdk.substr(0, 32)},
		{"empty.gb", ""},
		{"text.gb", text},
		{"UPPER.GBC", Gbdk},
		{"super.SGB", Gbdk},
		{"mixed.Gb", Asm},
		{"color.gbc", Asm},
		{"big.gb", gbdkImage(std::size_t{8} << 20)},
	};
	for (const auto &image : images)
		put("c/" + image.first, image.second);
	put("c/notes.txt", Gbdk);
	put("c/image.gb.bak", Gbdk);

	std::vector<std::string> names;
	for (const auto &image : images)
		names.push_back("c/" + image.first);
	std::sort(names.begin(), names.end());
	std::string expected;
	for (const auto &name : names) {
		auto cmd = romtell::test::program();
		cmd.push_back(name);
		const Outcome own = lineFeeds(romtell::test::run(cmd));
		ASSERT_EQ(own.err, "") << name;
		expected += own.out;
	}
	const Outcome got = scan({"c"});
	EXPECT_EQ(got.out, expected);
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 0);
}

// ---- Output forms -------------------------------------------------------------

// Names with a line feed or a byte that is not UTF-8 are the point here,
// and Windows keeps no such name on disk.
#ifndef _WIN32
// A collection with a failure in the walk, odd names on disk and in a zip,
// and a missing path after it.
class ScanOutput : public Scan {
protected:
	void SetUp() override
	{
		Scan::SetUp();
		put("c/a.gb", Asm);
		put("c/g.gb", Gbdk);
		put("c/l\xe9.gb", Gbdk);
		put("c/n\nl.gb", Gbdk);
		writeArchive("c/enc.zip", ZipEncrypted, {{"s.gb", Gbdk}});
		writeArchive("c/z.zip", ZipStored,
			     {{"m.gb", Gbdk},
			      {"sub/", "", true},
			      {"sub/n.gb", Asm},
			      {"caf\xe9.gb", Gbdk},
			      {"[x]*.gb", Asm},
			      {"new\nline.gb", Gbdk}});
		// The member's name went in as raw bytes, with no conversion.
		ASSERT_NE(readFile("c/z.zip").find("caf\xe9.gb"), std::string::npos);
	}

	struct Image {
		std::string name;
		bool gbdk;
	};
	const std::vector<Image> images = {
		{"c/a.gb", false},
		{"c/g.gb", true},
		{"c/l\xe9.gb", true},
		{"c/n\nl.gb", true},
		{"c/z.zip/m.gb", true},
		{"c/z.zip/sub/n.gb", false},
		{"c/z.zip/caf\xe9.gb", true},
		{"c/z.zip/[x]*.gb", false},
		{"c/z.zip/new\nline.gb", true},
	};
	const std::string failures = failure("c/enc.zip/s.gb", "encrypted") +
				     failure("nope.gb", "No such file or directory");
};

TEST_F(ScanOutput, Forms)
{
	enum Form { Lines, Paths, Nulls };
	struct FormCase {
		std::vector<std::string> options;
		Form form;
		int only; // -1 all, 0 ASM, 1 GBDK
	};
	for (const FormCase &f : {
		     FormCase{{}, Lines, -1},
		     FormCase{{"--only", "gbdk"}, Lines, 1},
		     FormCase{{"--only", "asm"}, Lines, 0},
		     FormCase{{"--paths"}, Paths, -1},
		     FormCase{{"-0"}, Nulls, -1},
		     FormCase{{"--null"}, Nulls, -1},
		     FormCase{{"--paths", "--only", "gbdk"}, Paths, 1},
		     FormCase{{"-0", "--only", "asm"}, Nulls, 0},
	     }) {
		std::string options;
		for (const auto &o : f.options)
			options += o + " ";
		SCOPED_TRACE(options);
		std::string expected;
		for (const auto &image : images) {
			if (f.only >= 0 && image.gbdk != (f.only == 1))
				continue;
			expected += f.form == Lines   ? line(image.name, image.gbdk)
				    : f.form == Paths ? image.name + "\n"
						      : image.name + std::string(1, '\0');
		}
		auto args = f.options;
		args.insert(args.end(), {"c", "nope.gb"});
		const Outcome got = scan(args);
		EXPECT_EQ(got.out, expected);
		EXPECT_EQ(got.err, failures);
		EXPECT_EQ(got.status, 1);
	}
}

TEST_F(ScanOutput, Json)
{
	const std::string bad = "\xef\xbf\xbd"; // U+FFFD
	const std::vector<Json> expected = {
		{{"path", "c/a.gb"}, {"verdict", "ASM"}},
		{{"path", "c/enc.zip"}, {"member", "s.gb"}, {"error", "encrypted"}},
		{{"path", "c/g.gb"}, {"verdict", "GBDK"}},
		{{"path", "c/l" + bad + ".gb"},
		 {"path_base64", base64("c/l\xe9.gb")},
		 {"verdict", "GBDK"}},
		{{"path", "c/n\nl.gb"}, {"verdict", "GBDK"}},
		{{"path", "c/z.zip"}, {"member", "m.gb"}, {"verdict", "GBDK"}},
		{{"path", "c/z.zip"}, {"member", "sub/n.gb"}, {"verdict", "ASM"}},
		{{"path", "c/z.zip"},
		 {"member", "caf" + bad + ".gb"},
		 {"member_base64", base64("caf\xe9.gb")},
		 {"verdict", "GBDK"}},
		{{"path", "c/z.zip"}, {"member", "[x]*.gb"}, {"verdict", "ASM"}},
		{{"path", "c/z.zip"}, {"member", "new\nline.gb"}, {"verdict", "GBDK"}},
		{{"path", "nope.gb"}, {"error", "No such file or directory"}},
	};
	const Outcome got = scan({"--json", "c", "nope.gb"});
	EXPECT_EQ(got.err, failures);
	EXPECT_EQ(got.status, 1);
	ASSERT_FALSE(got.out.empty());
	ASSERT_EQ(got.out.back(), '\n');
	std::vector<Json> records;
	for (std::size_t start = 0; start < got.out.size();) {
		const std::size_t end = got.out.find('\n', start);
		const std::string text = got.out.substr(start, end - start);
		try {
			records.push_back(Json::parse(text));
		} catch (const Json::exception &e) {
			ADD_FAILURE() << "not JSON: " << text << ": " << e.what();
		}
		start = end + 1;
	}
	// ordered_json compares keys in order too.
	EXPECT_EQ(records, expected);
	// The base64 gives back the exact bytes of the names.
	ASSERT_EQ(records.size(), expected.size());
	EXPECT_EQ(unbase64(records[3].value("path_base64", "")), "c/l\xe9.gb");
	EXPECT_EQ(unbase64(records[7].value("member_base64", "")), "caf\xe9.gb");
}

#endif

// ---- The walk -----------------------------------------------------------------

// Names whose byte order, a folder's contents at the place of its name, is
// not what a sort of whole paths gives ("a/x.gb" after "a.gb"), nor a sort
// that ignores case ("B.gb"), nor, most likely, the folder's own order.
class ScanWalk : public Scan {
protected:
	void SetUp() override
	{
		Scan::SetUp();
		for (const char *name :
		     {"w/.h.gb", "w/.hidden/y.gb", "w/B.gb", "w/a/x.gb", "w/a-b.gb", "w/a.gb",
		      "w/a0.gb", "w/c.gbc", "w/sub/q.gb", "w/z.GB"})
			put(name, Gbdk);
		// Never images: macOS metadata, and names of other kinds.
		for (const char *name : {"w/__MACOSX/m.gb", "w/._x.gb", "w/sub/._q.gb",
					 "w/sub/__MACOSX/q.gb", "w/x.txt", "w/a.gb.old"})
			put(name, Gbdk);
	}
};

TEST_F(ScanWalk, Order)
{
	struct WalkCase {
		std::vector<std::string> args;
		std::vector<std::string> names;
	};
	const std::vector<std::string> all = {"w/.h.gb",    "w/.hidden/y.gb", "w/B.gb",  "w/a/x.gb",
					      "w/a-b.gb",   "w/a.gb",         "w/a0.gb", "w/c.gbc",
					      "w/sub/q.gb", "w/z.GB"};
	for (const WalkCase &c : {
		     WalkCase{{"w"}, all},
		     // Paths in the order given, a file judged whatever its name.
		     WalkCase{{"w/z.GB", "w/a", "w/x.txt"}, {"w/z.GB", "w/a/x.gb", "w/x.txt"}},
		     WalkCase{{"--ext", "gb,.TXT", "w/sub", "w"},
			      {"w/sub/q.gb", "w/.h.gb", "w/.hidden/y.gb", "w/B.gb", "w/a/x.gb",
			       "w/a-b.gb", "w/a.gb", "w/a0.gb", "w/sub/q.gb", "w/x.txt", "w/z.GB"}},
	     }) {
		std::string expected;
		for (const auto &name : c.names)
			expected += name + "\n";
		auto args = c.args;
		args.insert(args.begin(), "--paths");
		const Outcome got = scan(args);
		EXPECT_EQ(got.out, expected) << c.args.front();
		EXPECT_EQ(got.err, "");
		EXPECT_EQ(got.status, 0);
	}
}

// No path: the current folder, named ".".
TEST_F(ScanWalk, CurrentFolder)
{
	fs::current_path("w/a");
	const Outcome got = scan({});
	fs::current_path(scratch->path());
	EXPECT_EQ(got.out, line("./x.gb", true));
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 0);
}

#ifndef _WIN32
// Under root only an unprivileged user meets a mode that forbids reading.
TEST_F(Scan, Unreadable)
{
	put("c/locked.gb", Gbdk);
	put("c/lockeddir/y.gb", Gbdk);
	put("c/ok.gb", Gbdk);
	fs::permissions("c/locked.gb", fs::perms::none);
	fs::permissions("c/lockeddir", fs::perms::none);
	const std::string path = romtell::test::scanProgramPath();
	std::vector<std::string> cmd = romtell::test::program(path);
	if (romtell::test::root()) {
		// That user reads the scratch folder.
		const std::string why = romtell::test::whyNotAsNobody(path);
		if (!why.empty()) {
			fs::permissions("c/lockeddir", fs::perms::owner_all);
			GTEST_SKIP() << why;
		}
		cmd = romtell::test::asNobody(path);
	}
	for (const bool json : {false, true}) {
		auto args = cmd;
		if (json)
			args.emplace_back("--json");
		args.emplace_back("c");
		const Outcome got = romtell::test::run(args);
		EXPECT_EQ(got.out, json ? R"({"path":"c/locked.gb","error":"Permission denied"})"
					  "\n"
					  R"({"path":"c/lockeddir","error":"Permission denied"})"
					  "\n"
					  R"({"path":"c/ok.gb","verdict":"GBDK"})"
					  "\n"
					: line("c/ok.gb", true));
		EXPECT_EQ(got.err, failure("c/locked.gb", "Permission denied") +
					   failure("c/lockeddir", "Permission denied"));
		EXPECT_EQ(got.status, 1);
	}
	fs::permissions("c/lockeddir", fs::perms::owner_all);
}
#endif

#ifndef _WIN32
TEST_F(Scan, Links)
{
	put("c/ok.gb", Gbdk);
	put("c/sub/s.gb", Asm);
	fs::create_symlink("ok.gb", "c/link.gb");
	fs::create_symlink("nowhere.gb", "c/dangling.gb");
	fs::create_directory_symlink("sub", "c/dirlink");
	put("L/a.gb", Gbdk);
	fs::create_directory("L/sub");
	fs::create_directory_symlink("..", "L/sub/back");
	struct LinkCase {
		std::vector<std::string> args;
		std::string out;
		std::string err;
		int status;
	};
	for (const LinkCase &c : {
		     LinkCase{{"c"}, line("c/ok.gb", true) + line("c/sub/s.gb", false), "", 0},
		     // A link given as a path is followed.
		     LinkCase{{"c/link.gb", "c/dirlink"},
			      line("c/link.gb", true) + line("c/dirlink/s.gb", false),
			      "",
			      0},
		     LinkCase{{"-L", "c"},
			      line("c/dirlink/s.gb", false) + line("c/link.gb", true) +
				      line("c/ok.gb", true) + line("c/sub/s.gb", false),
			      failure("c/dangling.gb", "No such file or directory"),
			      1},
		     LinkCase{{"--follow", "c/dangling.gb"},
			      "",
			      failure("c/dangling.gb", "No such file or directory"),
			      1},
		     LinkCase{{"L"}, line("L/a.gb", true), "", 0},
		     LinkCase{{"-L", "L"},
			      line("L/a.gb", true),
			      failure("L/sub/back", "link loop"),
			      1},
	     }) {
		const Outcome got = scan(c.args);
		SCOPED_TRACE(c.args.front() + " " + c.args.back());
		EXPECT_EQ(got.out, c.out);
		EXPECT_EQ(got.err, c.err);
		EXPECT_EQ(got.status, c.status);
	}
}
#endif

#ifndef _WIN32
// A FIFO in a walk is never opened: with no writer, opening it would wait
// for ever. Given as a path, it is read.
TEST_F(Scan, Fifos)
{
	put("c/ok.gb", Gbdk);
	ASSERT_EQ(mkfifo("c/x.gb", 0644), 0);
	ASSERT_EQ(mkfifo("p.gb", 0644), 0);
	Outcome got = scan({"c"});
	EXPECT_EQ(got.out, line("c/ok.gb", true));
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 0);

	Spawn how;
	how.meanwhile = [] { feedFifo("p.gb", Gbdk, std::chrono::milliseconds(0)); };
	got = scan({"p.gb", "c"}, how);
	EXPECT_EQ(got.out, line("p.gb", true) + line("c/ok.gb", true));
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 0);
}
#endif

// ---- Archives -----------------------------------------------------------------

struct ArchiveCase {
	using Judged = std::vector<std::pair<std::string, bool>>;
	ArchiveCase(const char *name_, std::string file_,
		    std::function<void(const std::string &)> make_, Judged members_,
		    std::string err_ = "", int status_ = 0, bool needs7z_ = false,
		    std::function<void(const std::string &)> holds_ = nullptr)
	    : name(name_), file(std::move(file_)), make(std::move(make_)),
	      members(std::move(members_)), err(std::move(err_)), status(status_),
	      needs7z(needs7z_), holds(std::move(holds_))
	{
	}
	const char *name;
	std::string file; // in c/, beside c/zz.gb
	std::function<void(const std::string &path)> make;
	Judged members;  // judged, in order
	std::string err; // exact, or without its newline the start of one line
	int status;
	bool needs7z;
	// What the archive must hold for the case to mean anything.
	std::function<void(const std::string &bytes)> holds;
};

std::function<void(const std::string &)> written(Writer how, std::vector<Member> members)
{
	return [how, members](const std::string &path) { writeArchive(path, how, members); };
}

const std::vector<Member> Pair = {{"a.gb", Gbdk}, {"b.gb", Asm}};
const std::vector<std::pair<std::string, bool>> PairJudged = {{"a.gb", true}, {"b.gb", false}};
const std::vector<Member> Utf8Pair = {{"caf\xc3\xa9.gb", Gbdk}, {"\xc3\xbc/b.gb", Asm}};
const std::vector<std::pair<std::string, bool>> Utf8PairJudged = {{"caf\xc3\xa9.gb", true},
								  {"\xc3\xbc/b.gb", false}};

std::function<void(const std::string &)> sevenZip(const char *solid)
{
	return [solid](const std::string &path) {
		put("stage/a.gb", Gbdk);
		put("stage/b.gb", Asm);
		put("stage/c.gb", gbdkImage(100000));
		const Outcome made = romtell::test::run({"7z", "a", "-bd", "-y", solid, path,
							 "stage/a.gb", "stage/b.gb", "stage/c.gb"});
		if (made.status != 0)
			throw std::runtime_error("7z failed: " + made.out + made.err);
	};
}

// An archive cut at half its length, after a first member that arrives whole.
std::function<void(const std::string &)> truncated(Writer how)
{
	return [how](const std::string &path) {
		writeArchive(
			path, how,
			{{"a.gb", Gbdk}, {"pad.bin", noise(std::size_t{1} << 20)}, {"z.gb", Gbdk}});
		const std::string whole = readFile(path);
		put(path, whole.substr(0, whole.size() / 2));
	};
}

// A zip of the pair cut keep bytes after the start of its closing directory.
std::function<void(const std::string &)> cutAtDirectory(Writer how, std::size_t keep)
{
	return [how, keep](const std::string &path) {
		writeArchive(path, how, Pair);
		const std::string whole = readFile(path);
		const std::size_t directory = whole.find("PK\x01\x02");
		ASSERT_NE(directory, std::string::npos);
		put(path, whole.substr(0, directory + keep));
	};
}

// A number as the little-endian bytes that archive headers hold it in.
std::string le(std::uint64_t n, int bytes)
{
	std::string s;
	for (int i = 0; i < bytes; ++i)
		s += static_cast<char>(n >> (8 * i) & 0xffU);
	return s;
}

#ifdef ROMTELL_HAVE_ZSTD
// A 7z archive with each file in a folder of its own, compressed with zstd
// (coder 04 F7 11 01), as collection managers write them and no tool of
// Debian's can: the frames from the zstd library, the header uncompressed.

// 7z's numbers: as many leading one bits in the first byte as bytes follow.
std::string number(std::uint64_t n)
{
	int extra = 0;
	while (extra < 8 && n >= std::uint64_t{1} << (7 * (extra + 1)))
		++extra;
	if (extra == 8)
		return '\xff' + le(n, 8);
	const unsigned first = (0xff00U >> extra & 0xffU) | static_cast<unsigned>(n >> (8 * extra));
	return static_cast<char>(first) + le(n, extra);
}

std::uint32_t crc32Of(const std::string &bytes)
{
	return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(bytes.data()),
						static_cast<uInt>(bytes.size())));
}

std::string sevenZipZstd(const std::vector<Member> &files)
{
	std::string packed;
	std::string sizes;
	std::string folders;
	std::string unpacked;
	std::string crcs;
	std::string names;
	for (const auto &f : files) {
		std::string frame(ZSTD_compressBound(f.bytes.size()), '\0');
		frame.resize(ZSTD_compress(frame.data(), frame.size(), f.bytes.data(),
					   f.bytes.size(), 3));
		packed += frame;
		sizes += number(frame.size());
		folders += std::string("\x01\x04\x04\xf7\x11\x01", 6);
		unpacked += number(f.bytes.size());
		crcs += le(crc32Of(f.bytes), 4);
		// The names in UTF-16LE, from ASCII and two-byte UTF-8 alone.
		for (std::size_t i = 0; i < f.name.size(); ++i) {
			unsigned c = static_cast<unsigned char>(f.name[i]);
			if (c >= 0xc0)
				c = (c & 0x1fU) << 6 |
				    (static_cast<unsigned char>(f.name[++i]) & 0x3fU);
			names += le(c, 2);
		}
		names += le(0, 2);
	}
	const std::string count = number(files.size());
	std::string header = "\x01\x04\x06";
	header += number(0) + count + "\x09" + sizes + std::string(1, '\0');
	header += "\x07\x0b" + count + std::string(1, '\0') + folders + "\x0c" + unpacked;
	header += std::string(1, '\0');
	header += "\x08\x0a\x01" + crcs + std::string(1, '\0');
	header += std::string(1, '\0');
	header += "\x05" + count + "\x11" + number(names.size() + 1) + std::string(1, '\0') +
		  names + std::string(1, '\0');
	header += std::string(1, '\0');
	const std::string start =
		le(packed.size(), 8) + le(header.size(), 8) + le(crc32Of(header), 4);
	return std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8) + le(crc32Of(start), 4) + start +
	       packed + header;
}
#endif

// A tool's run that must succeed, in a UTF-8 locale so that names outside
// ASCII reach it as they are.
// The POSIX tools that make some of the archives (zip, tar, env), which a
// Windows system lacks.
struct NoTool : std::runtime_error {
	using std::runtime_error::runtime_error;
};

// A case that needs one of those is skipped on Windows, and fails
// elsewhere, where they are to be had.
void skipOnWindows(const NoTool &e)
{
#ifdef _WIN32
	GTEST_SKIP() << e.what();
#else
	FAIL() << e.what();
#endif
}

void tool(const std::vector<std::string> &argv)
{
	for (const char *needed : {"env", argv[0].c_str()})
		if (!onPath(needed))
			throw NoTool(std::string("needs ") + needed);
	std::vector<std::string> cmd = {"env", "LC_ALL=C.UTF-8"};
	cmd.insert(cmd.end(), argv.begin(), argv.end());
	const Outcome made = romtell::test::run(cmd);
	if (made.status != 0)
		throw std::runtime_error(argv[0] + " failed: " + made.out + made.err);
}

// A 7z archive made by 7-Zip itself of the given files, put in stage/ first,
// with its options.
std::function<void(const std::string &)> sevenZipOf(std::vector<Member> files,
						    std::vector<std::string> options)
{
	return [files, options](const std::string &path) {
		std::vector<std::string> cmd = {"7z", "a", "-bd", "-y"};
		cmd.insert(cmd.end(), options.begin(), options.end());
		cmd.push_back(fs::absolute(path).string());
		for (const auto &f : files) {
			put("stage/" + f.name, f.bytes);
			cmd.push_back("stage/" + f.name);
		}
		tool(cmd);
	};
}

// Names outside ASCII, a member bigger than one block of the decoder's; 7-Zip
// stores them in the order of their names.
const std::vector<Member> SevenZipFiles = {
	{"caf\xc3\xa9.gb", Gbdk}, {"\xc3\xbc/b.gb", Asm}, {"c.gb", gbdkImage(100000)}};
const ArchiveCase::Judged SevenZipJudged = {
	{"stage/c.gb", true}, {"stage/caf\xc3\xa9.gb", true}, {"stage/\xc3\xbc/b.gb", false}};

// Every method that 7-Zip offers for 7z, solid and not; and the header left
// uncompressed (romtell-scan reads it to tell a solid archive from one that
// is not, the compressed one through liblzma).
std::vector<ArchiveCase> sevenZipMethods()
{
	static std::vector<std::string> names;
	std::vector<std::vector<std::string>> options;
	for (const char *method : {"PPMd", "LZMA", "LZMA2", "BZip2", "Deflate", "Copy"})
		for (const bool solid : {true, false}) {
			names.push_back(std::string("SevenZip") + method + (solid ? "Solid" : ""));
			options.push_back(
				{std::string("-m0=") + method, solid ? "-ms=on" : "-ms=off"});
		}
	for (const bool solid : {true, false}) {
		names.push_back(std::string("SevenZipHeaderPlain") + (solid ? "Solid" : ""));
		options.push_back({"-mhc=off", solid ? "-ms=on" : "-ms=off"});
	}
	std::vector<ArchiveCase> cases;
	for (std::size_t at = 0; at < names.size(); ++at)
		cases.emplace_back(names[at].c_str(), "x.7z",
				   sevenZipOf(SevenZipFiles, options[at]), SevenZipJudged, "", 0,
				   true);
	return cases;
}

// GNU tar's hard links: to an image, and to a file not named as one.
void gnuTarWithLinks(const std::string &path)
{
	put("stage/d/a.gb", Gbdk);
	put("stage/d/x.bin", Gbdk);
	fs::create_hard_link("stage/d/a.gb", "stage/d/b.gb");
	fs::create_hard_link("stage/d/x.bin", "stage/d/y.gb");
	tool({"tar", "--sort=name", "--format=gnu", "-cf", path, "-C", "stage", "d"});
}

// A tar of three images cut where the second one's header begins, a block
// boundary.
void tarCutAtHeader(const std::string &path)
{
	writeArchive(path, {paxFormat, {}}, {{"a.gb", Gbdk}, {"b.gb", Asm}, {"c.gb", Gbdk}});
	const std::string whole = readFile(path);
	const std::size_t at = whole.find("b.gb");
	ASSERT_NE(at, std::string::npos);
	put(path, whole.substr(0, at / 512 * 512));
}

// A pax tar whose extended header, which holds a long name, is damaged:
// libarchive warns, and gives the name of the ustar header instead.
std::function<void(const std::string &)> paxDamaged(std::string name)
{
	return [name](const std::string &path) {
		writeArchive(path, {paxFormat, {}, "", "", false, true},
			     {{name, Gbdk}, {"b.gb", Asm}});
		std::string bytes = readFile(path);
		const std::size_t at = bytes.find(" path=");
		ASSERT_NE(at, std::string::npos);
		std::size_t digits = at;
		while (digits > 0 && bytes[digits - 1] >= '0' && bytes[digits - 1] <= '9')
			--digits;
		bytes[digits] = 'x';
		put(path, bytes);
	};
}

// A deflated zip of the members given, where the data of those named in
// damaged cannot be inflated: its first block is of a kind deflate has not.
std::function<void(const std::string &)> inflateFails(std::vector<Member> members,
						      std::vector<std::string> damaged)
{
	return [members, damaged](const std::string &path) {
		writeArchive(path, ZipDeflated, members);
		std::string bytes = readFile(path);
		for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos;
		     at = bytes.find("PK\x03\x04", at + 4)) {
			const std::size_t name = le16(bytes, at + 26);
			const std::size_t data = at + 30 + name + le16(bytes, at + 28);
			if (std::find(damaged.begin(), damaged.end(),
				      bytes.substr(at + 30, name)) != damaged.end())
				bytes[data] = '\xff';
		}
		put(path, bytes);
	};
}

// A zip of more entries than 16 bits count, with no zip64 record: as
// writers that know no zip64 leave it, the closing record keeps the
// count's low 16 bits. 65,536 empty files, then the image: a count of 1.
void zipCountWrapped(const std::string &path)
{
	const auto crc = [](const std::string &data) {
		std::uint32_t c = 0xffffffffU;
		for (const char byte : data) {
			c ^= static_cast<unsigned char>(byte);
			for (int k = 0; k < 8; ++k)
				c = (c >> 1U) ^ (0xedb88320U & (0U - (c & 1U)));
		}
		return c ^ 0xffffffffU;
	};
	std::string local;
	std::string central;
	const auto add = [&](const std::string &name, const std::string &data) {
		// Version 1.0, no flags, stored, no time, CRC, sizes, name, no extra.
		const std::string common = le(10, 2) + std::string(8, '\0') + le(crc(data), 4) +
					   le(data.size(), 4) + le(data.size(), 4) +
					   le(name.size(), 2) + le(0, 2);
		central += "PK\x01\x02" + le(10, 2) + common + std::string(10, '\0') +
			   le(local.size(), 4) + name;
		local += "PK\x03\x04" + common + name + data;
	};
	const std::size_t empty = 65536;
	for (std::size_t i = 0; i < empty; ++i)
		add("e" + std::to_string(i), "");
	add("a.gb", Gbdk);
	put(path, local + central + "PK\x05\x06" + le(0, 4) + le((empty + 1) & 0xffffU, 2) +
			  le((empty + 1) & 0xffffU, 2) + le(central.size(), 4) +
			  le(local.size(), 4) + le(0, 2));
}

const std::vector<ArchiveCase> &archiveCases()
{
	static const std::vector<ArchiveCase> all = {
		{"ZipStored", "x.zip", written(ZipStored, Pair), PairJudged},
		{"ZipDeflated", "x.zip", written(ZipDeflated, Pair), PairJudged},
		{"Zip64", "x.zip",
		 written({zipFormat, {}, "zip:compression=store,zip:zip64"}, Pair), PairJudged, "",
		 0, false,
		 [](const std::string &bytes) {
			 EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos)
				 << "no zip64 end of directory";
		 }},
		{"ZipThroughPipe", "x.zip",
		 written({zipFormat, {}, "zip:compression=deflate", "", true}, Pair), PairJudged,
		 "", 0, false,
		 [](const std::string &bytes) {
			 EXPECT_NE(le16(bytes, 6) & 8U, 0U) << "no data descriptor";
			 EXPECT_NE(bytes.find("PK\x07\x08"), std::string::npos);
		 }},
		{"ZipBigMember",
		 "x.zip",
		 written(ZipDeflated, {{"big.gb", gbdkImage(std::size_t{8} << 20) + noise(1 << 16)},
				       {"b.gb", Asm}}),
		 {{"big.gb", true}, {"b.gb", false}}},
		{"TarGz",
		 "x.tar.gz",
		 written({paxFormat, {archive_write_add_filter_gzip}},
			 {{"d/", "", true}, {"d/a.gb", Gbdk}, {"d/b.gb", Asm}}),
		 {{"d/a.gb", true}, {"d/b.gb", false}}},
		{"TgzUpperCase", "X.TGZ",
		 written({paxFormat, {archive_write_add_filter_gzip}}, Pair), PairJudged},
		{"TarXz", "x.tar.xz", written({paxFormat, {archive_write_add_filter_xz}}, Pair),
		 PairJudged},
		{"Tar", "x.tar", written({paxFormat, {}}, Pair), PairJudged},
		// Names kept as UTF-8 that are not ASCII, which libarchive gives
		// only in a UTF-8 locale.
		{"ZipUtf8Names", "x.zip", written(ZipUtf8, Utf8Pair), Utf8PairJudged, "", 0, false,
		 [](const std::string &bytes) {
			 EXPECT_NE(le16(bytes, 6) & 0x800U, 0U) << "no UTF-8 flag";
		 }},
		{"SevenZipUtf8Names", "x.7z",
		 written({sevenZipFormat, {}, "", "", false, true}, Utf8Pair), Utf8PairJudged},
		// A name marked as UTF-8 that is not: libarchive cannot give it,
		// and the member's failure names it by its stored bytes.
		{"ZipUtf8NameThatIsNot",
		 "x.zip",
		 [](const std::string &path) {
			 writeArchive(path, ZipUtf8, {{"caf\xc3\xa9.gb", Gbdk}, {"b.gb", Asm}});
			 std::string bytes = readFile(path);
			 for (std::size_t at = 0;
			      (at = bytes.find("caf\xc3\xa9", at)) != std::string::npos;)
				 bytes[at += 3] = '\xff';
			 put(path, bytes);
		 },
		 {{"b.gb", false}},
		 "romtell-scan: c/x.zip/caf\xff\xa9.gb: ",
		 1,
		 false,
		 [](const std::string &bytes) {
			 EXPECT_NE(le16(bytes, 6) & 0x800U, 0U) << "no UTF-8 flag";
			 EXPECT_NE(bytes.find("caf\xff\xa9.gb"), std::string::npos);
		 }},
		{"NoImage",
		 "x.zip",
		 written(ZipStored, {{"readme.txt", Gbdk}, {"a.gb.txt", Gbdk}}),
		 {}},
		{"ImagesInFolders",
		 "x.zip",
		 written(ZipDeflated, {{"x/y/a.gb", Gbdk}, {"b.gbc", Asm}, {"x/c.SGB", Gbdk}}),
		 {{"x/y/a.gb", true}, {"b.gbc", false}, {"x/c.SGB", true}}},
		{"MacMetadata",
		 "x.zip",
		 written(ZipDeflated, {{"__MACOSX/._x.gb", Gbdk},
				       {"._x.gb", Gbdk},
				       {"x.gb", Asm},
				       {"d/__MACOSX/y.gb", Gbdk},
				       {"d/._y.gb", Gbdk}}),
		 {{"x.gb", false}}},
		// A zip inside is not opened, and one named as an image is judged.
		{"Nested",
		 "x.zip",
		 [](const std::string &path) {
			 const std::string inner = archiveOf({{"a.gb", Gbdk}});
			 writeArchive(path, ZipStored, {{"in.zip", inner}, {"in.gb", inner}});
		 },
		 {{"in.gb", false}}},
		{"Encrypted",
		 "x.zip",
		 written(ZipEncrypted, {{"s.gb", Gbdk}, {"t.txt", Gbdk}}),
		 {},
		 failure("c/x.zip/s.gb", "encrypted"),
		 1},
		{"Corrupt",
		 "x.zip",
		 [](const std::string &path) {
			 put(path, std::string(300, 'Z') + "not an archive\n");
		 },
		 {},
		 "romtell-scan: c/x.zip:",
		 1},
		{"TruncatedTarGz",
		 "x.tar.gz",
		 truncated({paxFormat, {archive_write_add_filter_gzip}}),
		 {{"a.gb", true}},
		 "romtell-scan: c/x.tar.gz",
		 1},
		{"TruncatedZip",
		 "x.zip",
		 truncated(ZipStored),
		 {{"a.gb", true}},
		 "romtell-scan: c/x.zip",
		 1},
		{"EmptyFile", "x.zip", [](const std::string &path) { put(path, ""); }, {}},
		// All members come before the closing directory: a cut within it
		// loses nothing, one where it begins may have lost a member.
		{"ZipCutInDirectory", "x.zip", cutAtDirectory(ZipStored, 10), PairJudged},
		{"ZipCutAtDirectory", "x.zip", cutAtDirectory(ZipStored, 0), PairJudged,
		 "romtell-scan: c/x.zip: ", 1},
		{"SevenZipSolid",
		 "x.7z",
		 sevenZip("-ms=on"),
		 {{"stage/a.gb", true}, {"stage/b.gb", false}, {"stage/c.gb", true}},
		 "",
		 0,
		 true},
		{"SevenZipNotSolid",
		 "x.7z",
		 sevenZip("-ms=off"),
		 {{"stage/a.gb", true}, {"stage/b.gb", false}, {"stage/c.gb", true}},
		 "",
		 0,
		 true},
		{"TarHardLinks",
		 "x.tar",
		 gnuTarWithLinks,
		 {{"d/a.gb", true}, {"d/b.gb", true}, {"d/y.gb", true}}},
		{"TarCutAtHeader",
		 "x.tar",
		 tarCutAtHeader,
		 {{"a.gb", true}},
		 failure("c/x.tar", "cut short: no end-of-archive block after its last member"),
		 1},
		{"ZipDirectoryDamaged",
		 "x.zip",
		 [](const std::string &path) {
			 writeArchive(path, ZipStored, {{"a.gb", Gbdk}});
			 std::string bytes = readFile(path);
			 const std::size_t at = bytes.find("PK\x01\x02");
			 ASSERT_NE(at, std::string::npos);
			 bytes[at + 3] = '\x03';
			 put(path, bytes);
		 },
		 {},
		 failure("c/x.zip", "damaged directory: 0 of its 1 entries read"),
		 1},
		// A member that cannot be inflated ends libarchive's reading; the
		// zip's directory leads to the members after it.
		{"ZipMemberDamaged",
		 "x.zip",
		 inflateFails({{"a.gb", Gbdk}, {"b.gb", Asm}, {"c.gb", Gbdk}}, {"b.gb"}),
		 {{"a.gb", true}, {"c.gb", true}},
		 "romtell-scan: c/x.zip/b.gb: ",
		 1},
		// The count wrapped to 1 is no damage: the directory is taken as
		// it is.
		{"ZipCountWrapped", "x.zip", zipCountWrapped, {{"a.gb", true}}},
		{"InfoZip",
		 "x.zip",
		 [](const std::string &path) {
			 put("stage/caf\xc3\xa9.gb", Gbdk);
			 put("stage/\xc3\xbc/b.gb", Asm);
			 // Each name handed over, the folders' own entries with
			 // them: zip -r would store them in the order that the
			 // file system lists the folder in, which differs
			 // between file systems.
			 tool({"zip", "-q", fs::absolute(path).string(), "stage",
			       "stage/caf\xc3\xa9.gb", "stage/\xc3\xbc", "stage/\xc3\xbc/b.gb"});
		 },
		 {{"stage/caf\xc3\xa9.gb", true}, {"stage/\xc3\xbc/b.gb", false}}},
		// The image's name lost with the header that held it: the
		// archive's failure, with libarchive's warning.
		{"PaxWarningLosesName",
		 "x.tar",
		 paxDamaged(std::string(120, 'n') + ".gb"),
		 {{"b.gb", false}},
		 "romtell-scan: c/x.tar: ",
		 1},
		// The same damage where the ustar header keeps the whole name:
		// the image judged, and the warning said.
		{"PaxWarningKeepsImage",
		 "x.tar",
		 paxDamaged("caf\xc3\xa9.gb"),
		 {{"caf\xc3\xa9.gb", true}, {"b.gb", false}},
		 "romtell-scan: c/x.tar/caf\xc3\xa9.gb: warning: ",
		 1},
#ifdef ROMTELL_HAVE_ZSTD
		{"SevenZipZstd",
		 "x.7z",
		 [](const std::string &path) {
			 put(path, sevenZipZstd({{"a.gb", Gbdk},
						 {"\xc3\xbc/b.gb", Asm},
						 {"c.gb", gbdkImage(100000)}}));
		 },
		 {{"a.gb", true}, {"\xc3\xbc/b.gb", false}, {"c.gb", true}}},
#endif
		// Files that are no image, and an empty one, which has no data to
		// be read apart (7-Zip puts it first).
		{"SevenZipNotSolidMixed",
		 "x.7z",
		 sevenZipOf({{"a.gb", Gbdk},
			     {"b.txt", Gbdk},
			     {"e.gb", ""},
			     {"f.gb", Asm},
			     {"g.gb", gbdkImage(100000)}},
			    {"-ms=off"}),
		 {{"stage/e.gb", false},
		  {"stage/a.gb", true},
		  {"stage/f.gb", false},
		  {"stage/g.gb", true}},
		 "",
		 0,
		 true},
		// 7-Zip encrypts with AES: the header, or the members alone.
		{"SevenZipEncryptedHeader",
		 "x.7z",
		 sevenZipOf(Pair, {"-psecret", "-mhe=on"}),
		 {},
		 "romtell-scan: c/x.7z: ",
		 1,
		 true},
		{"SevenZipEncryptedNotSolid",
		 "x.7z",
		 sevenZipOf(Pair, {"-psecret", "-ms=off"}),
		 {},
		 failure("c/x.7z/stage/a.gb", "encrypted") +
			 failure("c/x.7z/stage/b.gb", "encrypted"),
		 1,
		 true},
		// libarchive's 7z reader fails on these where 7-Zip does not.
		{"SevenZipAfter64KiB",
		 "x.7z",
		 sevenZipOf({{"a.bin", noise(std::size_t{1} << 16)}, {"b.gb", Gbdk}},
			    {"-m0=LZMA2", "-ms=on"}),
		 {{"stage/b.gb", true}},
		 "",
		 0,
		 true},
		// One of the random images whose PPMd stream libarchive's
		// decoder, fed 4 KiB a read, ran out of.
		{"SevenZipPpmdOneImage",
		 "x.7z",
		 sevenZipOf({{"r.gb", randomBytes(10, std::size_t{1} << 15)}}, {"-m0=PPMd"}),
		 {{"stage/r.gb", false}},
		 "",
		 0,
		 true},
	};
	return all;
}

const std::vector<ArchiveCase> &allArchiveCases()
{
	static const std::vector<ArchiveCase> all = [] {
		std::vector<ArchiveCase> cases = archiveCases();
		for (auto &c : sevenZipMethods())
			cases.push_back(std::move(c));
		return cases;
	}();
	return all;
}

void PrintTo(const ArchiveCase &c, std::ostream *os)
{
	*os << c.name;
}

class ScanArchive : public Scan, public testing::WithParamInterface<ArchiveCase> {};

// Each archive is found in a walk, beside an image that comes after it.
TEST_P(ScanArchive, Case)
{
	const ArchiveCase &c = GetParam();
	if (c.needs7z)
		ROMTELL_NEEDS(romtell::test::whyNoTool("7z", "p7zip-full"));
	const std::string path = "c/" + c.file;
	fs::create_directory("c");
	try {
		c.make(path);
	} catch (const NoTool &e) {
		skipOnWindows(e);
		return;
	}
	if (c.holds)
		c.holds(readFile(path));
	put("c/zz.gb", Gbdk);

	std::string expected;
	for (const auto &m : c.members)
		expected += line(path + "/" + m.first, m.second);
	expected += line("c/zz.gb", true);
	const Outcome got = scan({"c"});
	EXPECT_EQ(got.out, expected);
	if (c.err.empty() || c.err.back() == '\n') {
		EXPECT_EQ(got.err, c.err);
	} else {
		// libarchive's own words, which its versions change: one line
		// naming the archive or a member in it, then a reason.
		EXPECT_EQ(got.err.rfind(c.err, 0), 0U) << got.err;
		EXPECT_TRUE(
			std::regex_match(got.err, std::regex("romtell-scan: [^\n]*[^ ]: [^\n]+\n")))
			<< got.err;
	}
	EXPECT_EQ(got.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, ScanArchive, testing::ValuesIn(allArchiveCases()),
			 [](const testing::TestParamInfo<ArchiveCase> &p) {
				 return std::string(p.param.name);
			 });

// romtell-scan's run on archive, and the bytes it read of it, as strace
// sees them.
std::size_t bytesRead(const std::string &archive, Outcome &got)
{
	got = romtell::test::scan(
		{archive}, {},
		romtell::test::straced("trace.txt", {"-y", "-e", "trace=read,pread64"}));
	// read(3</scratch/big.zip>, ..., 4096) = 4096
	const std::regex call("read6?4?\\([0-9]+<[^>]*/" + archive + ">,.*\\) = ([0-9]+)");
	const std::string log = readFile("trace.txt");
	std::size_t bytes = 0;
	for (auto it = std::sregex_iterator(log.begin(), log.end(), call);
	     it != std::sregex_iterator(); ++it)
		bytes += std::stoul((*it)[1].str());
	return bytes;
}

// An image in an archive is judged by its first 32 bytes: the rest of a big
// member is neither read nor decoded, in a zip, and in a 7z archive of one
// image, solid or not (libarchive passes over a 7z member that was not
// read at no cost, but decodes the rest of one that was). Counted in the
// bytes read from the archive, as strace sees them: the members are noise,
// which no compressor shrinks.
TEST_F(Scan, BigMemberReadNoFurther)
{
	ROMTELL_NEEDS(romtell::test::whyNoStrace());
	const std::string big = romtell::test::withSignature(noise(std::size_t{8} << 20U));
	put("stage/big.gb", big);
	writeArchive("big.zip", ZipDeflated, {{"big.gb", big}});
	std::vector<std::string> archives = {"big.zip"};
	if (onPath("7z")) {
		for (const char *solid : {"-ms=on", "-ms=off"}) {
			const std::string name = std::string("big") + solid + ".7z";
			ASSERT_EQ(romtell::test::run(
					  {"7z", "a", "-bd", "-y", solid, name, "./stage/big.gb"})
					  .status,
				  0);
			archives.push_back(name);
		}
	}
	for (const std::string &archive : archives) {
		SCOPED_TRACE(archive);
		Outcome got;
		const std::size_t bytes = bytesRead(archive, got);
		EXPECT_EQ(got.out, line(archive + "/big.gb", true));
		EXPECT_EQ(got.status, 0) << got.err;
		EXPECT_GT(bytes, 0U) << "no read of the archive seen";
		EXPECT_LT(bytes, std::size_t{1} << 20U) << "of an archive of " << big.size();
	}
}

// A 7z archive whose images are each compressed on their own (not solid)
// is read without decoding any image beyond its first bytes: four images of
// 4 MiB of noise cost less than one of them, whether 7-Zip compressed the
// header or not. A solid one must be decoded up to its last image; it is
// judged the same.
TEST_F(Scan, SevenZipNotSolidReadApart)
{
	ROMTELL_NEEDS(romtell::test::whyNoStrace());
	ROMTELL_NEEDS(romtell::test::whyNoTool("7z", "p7zip-full"));
	std::vector<std::string> names;
	for (std::uint32_t i = 0; i < 4; ++i) {
		std::string image = randomBytes(i, std::size_t{4} << 20U);
		if (i % 2 == 0)
			image = romtell::test::withSignature(image);
		names.push_back("./stage/" + std::to_string(i) + ".gb");
		put(names.back(), image);
	}
	const std::size_t size = std::size_t{16} << 20U;
	const std::vector<std::vector<std::string>> ways = {
		{"-ms=off"}, {"-ms=off", "-mhc=off"}, {"-ms=on"}};
	for (std::size_t at = 0; at < ways.size(); ++at) {
		const std::string archive = "x" + std::to_string(at) + ".7z";
		SCOPED_TRACE(ways[at].front() + " " + ways[at].back());
		std::vector<std::string> cmd = {"7z", "a", "-bd", "-y", "-mx=1"};
		cmd.insert(cmd.end(), ways[at].begin(), ways[at].end());
		cmd.push_back(archive);
		cmd.insert(cmd.end(), names.begin(), names.end());
		ASSERT_EQ(romtell::test::run(cmd).status, 0);
		Outcome got;
		const std::size_t bytes = bytesRead(archive, got);
		std::string lines;
		for (std::size_t i = 0; i < names.size(); ++i)
			lines += line(archive + "/" + std::to_string(i) + ".gb", i % 2 == 0);
		EXPECT_EQ(got.out, lines);
		EXPECT_EQ(got.status, 0) << got.err;
		if (ways[at][0] == "-ms=off") {
			EXPECT_LT(bytes, size / 4) << "of an archive of " << size;
		}
	}
}

// What an archive's reading keeps is bounded whatever its names: a tar of
// images named in 900 KB each (the most a pax header gives) stops with a
// failure once their records pass 64 MiB, rather than grow with the
// archive.
// Written here, since libarchive's writer takes gigabytes for such names.
std::string tarBlock(const std::string &name, std::size_t size, char type)
{
	std::string h(512, '\0');
	const auto field = [&h](std::size_t at, const std::string &text) {
		h.replace(at, text.size(), text);
	};
	field(0, name.substr(0, 100));
	field(100, "0000644");
	field(108, "0000000");
	field(116, "0000000");
	char size8[13];
	std::snprintf(size8, sizeof size8, "%011zo", size);
	field(124, size8);
	field(136, "00000000000");
	field(148, "        ");
	h[156] = type;
	field(257, std::string("ustar\0"
			       "00",
			       8));
	unsigned sum = 0;
	for (const char c : h)
		sum += static_cast<unsigned char>(c);
	char sum8[8];
	std::snprintf(sum8, sizeof sum8, "%06o", sum);
	field(148, std::string(sum8, 7));
	return h;
}

std::string padded(std::string data)
{
	data.resize((data.size() + 511) / 512 * 512, '\0');
	return data;
}

TEST_F(Scan, ArchiveMemoryBounded)
{
	ROMTELL_NEEDS(romtell::test::whyLaunched("memory"));
	std::string tar;
	for (int i = 0; i < 80; ++i) {
		const std::string rest =
			" path=" + std::to_string(i) + std::string(900000, 'n') + ".gb\n";
		std::string record = std::to_string(rest.size() + 6) + rest;
		tar += tarBlock("pax", record.size(), 'x') + padded(record);
		tar += tarBlock("x.gb", Gbdk.size(), '0') + padded(Gbdk);
	}
	tar += std::string(1024, '\0');
	put("big.tar", tar);
	// Nothing on standard output: 64 MiB of lines would cost the case
	// more than the scan.
	const Outcome got = scan({"--only", "asm", "big.tar"});
	EXPECT_EQ(got.out, "");
	EXPECT_EQ(got.err,
		  failure("big.tar", "more than 64 MiB of member names: the rest not read"));
	EXPECT_EQ(got.status, 1);
}

// --verify's sums equal those of sha1sum and of gzip's trailer (the CRC-32
// of what it compressed) on each image as a file of its own: loose, and in
// each kind of archive, made by the tools people make them with.
// An archive's failures are bounded: past a hundred, one more says that
// the rest was not read.
TEST_F(Scan, FailuresBounded)
{
	std::vector<Member> members;
	std::vector<std::string> names;
	for (int i = 0; i < 120; ++i) {
		names.push_back("m" + std::to_string(1000 + i) + ".gb");
		members.push_back({names.back(), Gbdk});
	}
	members.push_back({"z.gb", Asm});
	inflateFails(members, names)("x.zip");
	const Outcome got = scan({"x.zip"});
	EXPECT_EQ(got.out, "");
	std::size_t lines = 0;
	for (const char c : got.err)
		lines += c == '\n' ? 1 : 0;
	EXPECT_EQ(lines, 101U) << got.err;
	const std::string last = "romtell-scan: x.zip: more than 100 failures: the rest not read\n";
	EXPECT_GE(got.err.size(), last.size());
	EXPECT_EQ(got.err.substr(got.err.size() - std::min(got.err.size(), last.size())), last);
	EXPECT_EQ(got.status, 1);
}

TEST_F(Scan, VerifySums)
{
	const std::vector<Member> files = {
		{"a.gb", Gbdk}, {"b.gb", Asm}, {"big.gb", noise(std::size_t{300} * 1024)}};
	for (const auto &f : files)
		put("stage/" + f.name, f.bytes);
	put("c/a.gb", Gbdk);
	try {
		tool({"zip", "-q", "-r", "c/x.zip", "stage"});
		tool({"tar", "--sort=name", "-czf", "c/x.tar.gz", "stage"});
	} catch (const NoTool &e) {
		skipOnWindows(e);
		return;
	}
	if (onPath("7z"))
		tool({"7z", "a", "-bd", "-y", "-ms=on", "c/x.7z", "stage"});
#ifdef ROMTELL_HAVE_ZSTD
	std::vector<Member> staged;
	for (const auto &f : files)
		staged.push_back({"stage/" + f.name, f.bytes});
	put("c/z.7z", sevenZipZstd(staged));
#endif
	const Outcome got = scan({"--verify", "--json", "c"});
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 0);
	std::size_t records = 0;
	std::istringstream lines(got.out);
	for (std::string text; std::getline(lines, text);) {
		const Json record = Json::parse(text);
		SCOPED_TRACE(text);
		const std::string file =
			record.contains("member") ? record["member"].get<std::string>() : "c/a.gb";
		const Outcome sha1 = romtell::test::run({"sha1sum", file});
		const Outcome gzip =
			romtell::test::run({"sh", "-c", "gzip -c <\"$0\" | tail -c 8", file});
		ASSERT_EQ(gzip.out.size(), 8U);
		char crc[9];
		std::snprintf(crc, sizeof crc, "%02x%02x%02x%02x",
			      static_cast<unsigned char>(gzip.out[3]),
			      static_cast<unsigned char>(gzip.out[2]),
			      static_cast<unsigned char>(gzip.out[1]),
			      static_cast<unsigned char>(gzip.out[0]));
		EXPECT_EQ(record["sha1"], sha1.out.substr(0, 40));
		EXPECT_EQ(record["crc32"], crc);
		EXPECT_EQ(record["size"], fs::file_size(file));
		++records;
	}
	EXPECT_GE(records, 7U);
}

// A stored zip member with a byte changed: damaged under --verify, and
// neither judged nor sorted; judged without it, which reads 32 bytes.
TEST_F(Scan, VerifyDamaged)
{
	writeArchive("c/x.zip", ZipStored, {{"b.gb", Gbdk}});
	std::string bytes = readFile("c/x.zip");
	const std::size_t at = bytes.find("b.gb") + 4 + 100;
	bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
	put("c/x.zip", bytes);
	Outcome got = scan({"--verify", "--copy-to", "sorted", "c"});
	EXPECT_EQ(got.out, "");
	// A sort ends with its summary, standard error a terminal or not.
	EXPECT_TRUE(std::regex_match(
		got.err, std::regex(failure("c/x.zip/b.gb", "damaged: CRC mismatch") +
				    "romtell-scan: 1 images: 0 GBDK, 0 ASM, 1 failed; 0 copied, 0 "
				    "left, in [0-9]+\\.[0-9] s\n")))
		<< got.err;
	EXPECT_EQ(got.status, 1);
	EXPECT_FALSE(fs::exists("sorted/GBDK/x.zip"));
	EXPECT_FALSE(fs::exists("sorted/ASM/x.zip"));
	got = scan({"c"});
	EXPECT_EQ(got.out, line("c/x.zip/b.gb", true));
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 0);
}

// A warning counts in the summary, apart from the images, which were
// judged all the same.
TEST_F(Scan, WarningInSummary)
{
	fs::create_directory("c");
	paxDamaged("caf\xc3\xa9.gb")("c/x.tar");
	const Outcome got = scan({"--progress", "c"});
	EXPECT_EQ(got.status, 1);
	EXPECT_NE(got.err.find(": 2 images: 1 GBDK, 1 ASM, 0 failed; 1 warning, in "),
		  std::string::npos)
		<< got.err;
}

TEST_F(Scan, NoArchives)
{
	writeArchive("c/x.zip", ZipStored, Pair);
	put("c/zz.gb", Gbdk);
	Outcome got = scan({"--no-archives", "c"});
	EXPECT_EQ(got.out, line("c/zz.gb", true));
	EXPECT_EQ(got.status, 0);
	got = scan({"--no-archives", "c/x.zip"});
	EXPECT_EQ(got.out, line("c/x.zip", false));
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 0);
}

#ifndef _WIN32
// A password prompt would need the terminal on standard input, and the
// terminal as the program's own: it has both, and must neither ask nor wait.
TEST_F(Scan, EncryptedWithTerminal)
{
	ROMTELL_NEEDS(romtell::test::whyNoPtys());
	writeArchive("c/enc.zip", ZipEncrypted, {{"s.gb", Gbdk}});
	writeArchive("c/plain.zip", ZipStored, {{"p.gb", Gbdk}});
	Terminal tty;
	ASSERT_TRUE(tty.ready());
	std::vector<std::string> args = {"c"};
	if (onPath("setsid")) {
		// setsid -c makes standard input the controlling terminal.
		const auto prog = romtell::test::program(romtell::test::scanProgramPath());
		args = {"-w", "-c"};
		args.insert(args.end(), prog.begin(), prog.end());
		args.emplace_back("c");
	}
	std::vector<std::string> cmd = {"sh", "-c", "exec \"$@\" <\"$0\"", tty.path()};
	if (onPath("setsid"))
		cmd.emplace_back("setsid");
	else {
		const auto prog = romtell::test::program(romtell::test::scanProgramPath());
		cmd.insert(cmd.end(), prog.begin(), prog.end());
	}
	cmd.insert(cmd.end(), args.begin(), args.end());
	const Outcome got = romtell::test::run(cmd);
	EXPECT_EQ(got.out, line("c/plain.zip/p.gb", true));
	EXPECT_EQ(got.err, failure("c/enc.zip/s.gb", "encrypted"));
	EXPECT_EQ(got.status, 1);
	EXPECT_EQ(tty.written(), "");
}
#endif

#ifndef _WIN32
// A name's control characters reach a terminal as escapes, never as
// themselves, so that no name (an archive's member may carry any) can move
// the cursor or retitle the window; into a file the name's bytes go as
// they are.
TEST_F(Scan, ControlCharactersOnTerminal)
{
	ROMTELL_NEEDS(romtell::test::whyNoPtys());
	put("c/red\x1b[31m.gb", Gbdk);
	writeArchive("c/enc.zip", ZipEncrypted, {{"s\x1b[2J\xc2\x9b.gb", Gbdk}});
	const std::string raw = failure("c/enc.zip/s\x1b[2J\xc2\x9b.gb", "encrypted");
	for (int fd : {1, 2}) {
		SCOPED_TRACE("the terminal on descriptor " + std::to_string(fd));
		Terminal tty;
		ASSERT_TRUE(tty.ready());
		const Outcome got = scanRedirected(fd, tty.path(), {"--no-progress", "c"});
		const std::string shown = tty.written();
		EXPECT_EQ(got.status, 1);
		EXPECT_EQ(shown.find('\x1b'), std::string::npos) << testing::PrintToString(shown);
		if (fd == 1) {
			EXPECT_EQ(shown, line("c/red\\x1B[31m.gb", true));
			EXPECT_EQ(got.err, raw);
		} else {
			EXPECT_EQ(shown, failure("c/enc.zip/s\\x1B[2J\\xC2\\x9B.gb", "encrypted"));
			EXPECT_EQ(got.out, line("c/red\x1b[31m.gb", true));
		}
	}
	// JSON escapes the C0 controls itself; DEL and the C1 controls are
	// escaped for a terminal too.
	put("j/d\x7f\xc2\x9b.gb", Gbdk);
	Terminal tty;
	ASSERT_TRUE(tty.ready());
	const Outcome got = scanRedirected(1, tty.path(), {"--no-progress", "--json", "j"});
	EXPECT_EQ(got.status, 0);
	EXPECT_EQ(tty.written(), "{\"path\":\"j/d\\u007f\\u009b.gb\",\"verdict\":\"GBDK\"}\n");
}
#endif

// ---- Parallel work ------------------------------------------------------------

#ifndef _WIN32
// More images than the batches in flight can hold, one a folder, so that
// the walk waits on the writer, and with few descriptors to hold their
// folders: any number of jobs gives the same bytes; a thread that cannot
// be started leaves the run to those that could.
TEST_F(Scan, JobsBeyondTheWindow)
{
	for (int i = 0; i < 3000; ++i)
		put("w/d" + std::to_string(i / 5) + "/r" + std::to_string(i) + ".gb",
		    i % 3 == 0 ? Gbdk : Asm);
	const Outcome first = scan({"--jobs", "1", "--json", "w"});
	ASSERT_EQ(first.status, 0) << first.err;
	for (const char *jobs : {"2", "8"}) {
		SCOPED_TRACE(std::string("--jobs ") + jobs);
		const auto prog = romtell::test::program(romtell::test::scanProgramPath());
		std::vector<std::string> cmd = {"sh", "-c", "ulimit -n 48 && exec \"$@\"", "sh"};
		cmd.insert(cmd.end(), prog.begin(), prog.end());
		cmd.insert(cmd.end(), {"--jobs", jobs, "--json", "w"});
		const Outcome got = romtell::test::run(cmd);
		EXPECT_EQ(got.err, "");
		EXPECT_EQ(got.status, 0);
		EXPECT_TRUE(got.out == first.out) << "not the same bytes";
	}
	if (!romtell::test::root() || !onPath("prlimit"))
		GTEST_SKIP() << "needs root and prlimit to run as a user that may start no thread";
	ROMTELL_NEEDS(romtell::test::whyNotAsNobody(romtell::test::scanProgramPath()));
	// qemu starts a thread of its own for each of the program's, and ends
	// the program where it cannot.
	if (romtell::test::launchedBy("qemu"))
		GTEST_SKIP() << "under qemu, a thread that cannot start ends the program";
	// LeakSanitizer's check at exit would need a thread of its own.
	const std::vector<std::string> cmd = romtell::test::asNobody(
		romtell::test::scanProgramPath(),
		{"env", "ASAN_OPTIONS=detect_leaks=0", "prlimit", "--nproc=1", "--"});
	// By default, threads are started as they help: as many as the
	// pipeline wants when the first fails, once, or none on one processor.
	for (const auto &[jobs, said] :
	     std::vector<std::pair<std::vector<std::string>, std::string>>{
		     {{"--jobs", "4"}, "romtell-scan: 0 of 4 threads started: [^\n]+\n"},
		     {{}, "(romtell-scan: 0 of [1-9][0-9]* threads started: [^\n]+\n)?"}}) {
		SCOPED_TRACE(said);
		auto withJobs = cmd;
		withJobs.insert(withJobs.end(), jobs.begin(), jobs.end());
		withJobs.insert(withJobs.end(), {"--json", "w"});
		const Outcome got = romtell::test::run(withJobs);
		EXPECT_EQ(got.status, 0) << got.err;
		EXPECT_TRUE(got.out == first.out) << "not the same bytes";
		EXPECT_TRUE(std::regex_match(got.err, std::regex(said))) << got.err;
	}
}
#endif

// Any number of jobs gives the same bytes, failures included, in walk order.
TEST_F(Scan, JobsChangeNothing)
{
	for (int d = 0; d < 6; ++d)
		for (int i = 0; i < 12; ++i)
			put("j/d" + std::to_string(d) + "/r" + std::to_string(i) + ".gb",
			    (i + d) % 3 == 0 ? Gbdk
					     : flipped(Gbdk, 16 + static_cast<std::size_t>(i), 4));
	// More folders side by side than are read ahead of the walk, and
	// folders within them.
	for (int d = 0; d < 40; ++d)
		put("j/n/f" + std::to_string(d) + "/g/r.gb", d % 2 ? Gbdk : Asm);
	writeArchive("j/d2/z.zip", ZipDeflated,
		     {{"a.gb", Gbdk}, {"b.gb", Asm}, {"c/d.gb", Gbdk}, {"e.gb", Asm}});
	writeArchive("j/d3/t.tar.gz", {paxFormat, {archive_write_add_filter_gzip}},
		     {{"a.gb", Asm}, {"big.gb", gbdkImage(std::size_t{1} << 20)}});
	writeArchive("j/d4/enc.zip", ZipEncrypted, {{"s.gb", Gbdk}});
	put("j/d1/bad.zip", "not an archive at all, whatever its name says\n");
	put("j/d5/empty.gb", "");

	for (const char *form : {"--paths", "--json", "--only"}) {
		std::vector<std::string> args = {form};
		if (std::string(form) == "--only")
			args.emplace_back("gbdk");
		args.insert(args.end(), {"j/d0/r0.gb", "j", "nope.gb", "j/d2/z.zip"});
		Outcome first;
		// The default last.
		for (const char *jobs : {"1", "2", "8", "64", ""}) {
			auto withJobs = args;
			if (*jobs != '\0')
				withJobs.insert(withJobs.begin(), {"--jobs", jobs});
			const Outcome got = scan(withJobs);
			SCOPED_TRACE(std::string(form) + " --jobs " + jobs);
			if (std::string(jobs) == "1") {
				first = got;
				EXPECT_EQ(got.status, 1);
				// The failures: the encrypted member, the bad zip, the
				// missing path, in walk order.
				EXPECT_TRUE(std::regex_match(
					got.err,
					std::regex("romtell-scan: j/d1/bad.zip: [^\n]+\n"
						   "romtell-scan: j/d4/enc.zip/s.gb: encrypted\n"
						   "romtell-scan: nope.gb: No such file or "
						   "directory\n")))
					<< got.err;
				continue;
			}
			EXPECT_EQ(got.out, first.out);
			EXPECT_EQ(got.err, first.err);
			EXPECT_EQ(got.status, first.status);
		}
	}
	const Outcome shortForm = scan({"-j", "3", "--paths", "j/d2/z.zip"});
	EXPECT_EQ(shortForm.out,
		  "j/d2/z.zip/a.gb\nj/d2/z.zip/b.gb\nj/d2/z.zip/c/d.gb\nj/d2/z.zip/e.gb\n");
	EXPECT_EQ(shortForm.status, 0);
}

// ---- Progress -----------------------------------------------------------------

#ifndef _WIN32
// A small collection with a failed image, and a FIFO that is only written
// after a while, so that the run lasts long enough to draw its progress.
class ScanProgress : public Scan {
protected:
	void SetUp() override
	{
		Scan::SetUp();
		put("c/a.gb", Asm);
		put("c/g.gb", Gbdk);
		writeArchive("c/z.zip", ZipStored, {{"m.gb", Gbdk}});
		writeArchive("c/enc.zip", ZipEncrypted, {{"s.gb", Gbdk}});
		ASSERT_EQ(mkfifo("p.gb", 0644), 0);
	}

	static Spawn slowFifo()
	{
		Spawn how;
		how.meanwhile = [] { feedFifo("p.gb", Gbdk, std::chrono::milliseconds(600)); };
		return how;
	}

	const std::string out = line("c/a.gb", false) + line("c/g.gb", true) +
				line("c/z.zip/m.gb", true) + line("p.gb", true);
	const std::string failures = failure("c/enc.zip/s.gb", "encrypted");
	const std::string summary =
		"romtell-scan: 5 images: 3 GBDK, 1 ASM, 1 failed, in [0-9]+(\\.[0-9]+)? s\n";
};

TEST_F(ScanProgress, OnTerminal)
{
	ROMTELL_NEEDS(romtell::test::whyNoPtys());
	Terminal tty;
	ASSERT_TRUE(tty.ready());
	// One job, so that all but the FIFO is written before it is read.
	const Outcome got = scanRedirected(2, tty.path(), {"--jobs", "1", "c", "p.gb"}, slowFifo());
	const std::string err = tty.written();
	EXPECT_EQ(got.out, out);
	EXPECT_EQ(got.err, "");
	EXPECT_EQ(got.status, 1);
	// A terminal of no known width has all of it: how far, the file in
	// hand, the time, the counts, the rate.
	const std::string progress =
		"\r\x1b\\[K[0-9]+ of [0-9]+ files( found so far| \\([0-9]+%\\))(; reading "
		"[^\r;]*)?; "
		"[0-9]+(\\.[0-9]+)? s(, about [0-9]+ s left)?; ([0-9]+) images: ([0-9]+) GBDK, "
		"([0-9]+) ASM, ([0-9]+) failed; [0-9]+ files/s";
	// Progress lines, the last of them erased before whatever text follows;
	// the failure on a line of its own; the summary.
	const std::string erased = "((" + progress + ")+\r\x1b\\[K)?";
	EXPECT_TRUE(std::regex_match(err, std::regex(erased +
						     "romtell-scan: c/enc.zip/s.gb: encrypted\n" +
						     erased + summary)))
		<< testing::PrintToString(err);
	// The run lasted long enough to draw some, and each adds up.
	const std::regex one(progress);
	int drawn = 0;
	bool total = false;
	for (auto it = std::sregex_iterator(err.begin(), err.end(), one);
	     it != std::sregex_iterator(); ++it, ++drawn) {
		const auto count = [&it](std::size_t i) { return std::stoi((*it)[i].str()); };
		EXPECT_EQ(count(5), count(6) + count(7) + count(8)) << it->str(0).substr(3);
		// Once the walk has ended (it ends before the FIFO is read), the
		// total, the share done and the time left.
		total = total || (it->str(0).find("4 of 5 files (80%)") != std::string::npos &&
				  (*it)[4].matched);
	}
	EXPECT_GT(drawn, 0);
	EXPECT_TRUE(total) << testing::PrintToString(err);
}

// On a terminal of a known width, each line drawn fits on one row, the
// last column free, however long the name of the file in hand, which is
// cut at its start; a terminal made narrower meanwhile has the lines drawn
// after that fit it.
TEST_F(ScanProgress, FitsTheTerminal)
{
	ROMTELL_NEEDS(romtell::test::whyNoPtys());
	const std::string slow = "a-fifo-whose-name-is-longer-than-any-terminal-line-of-"
				 "forty-columns-could-ever-hold.gb";
	ASSERT_EQ(mkfifo(slow.c_str(), 0644), 0);
	struct Width {
		std::size_t columns;
		std::size_t resized; // 0: not resized
	};
	for (const Width w : {Width{80, 0}, Width{40, 0}, Width{80, 40}}) {
		const std::size_t columns = w.columns;
		SCOPED_TRACE(std::to_string(columns) + " " + std::to_string(w.resized));
		Terminal tty;
		ASSERT_TRUE(tty.ready());
		ASSERT_TRUE(tty.columns(static_cast<unsigned short>(columns)));
		Spawn how;
		how.meanwhile = [&slow, &tty, &w] {
			// Resized well before the FIFO is written, which the last
			// lines wait for.
			std::thread resize([&tty, &w] {
				if (w.resized == 0)
					return;
				std::this_thread::sleep_for(std::chrono::milliseconds(500));
				EXPECT_TRUE(tty.columns(static_cast<unsigned short>(w.resized)));
			});
			feedFifo(slow, Gbdk, std::chrono::milliseconds(1500));
			resize.join();
		};
		const Outcome got =
			scanRedirected(2, tty.path(), {"--jobs", "1", "--no-archives", slow}, how);
		EXPECT_EQ(got.out, line(slow, true));
		const std::string err = tty.written();
		// Each drawing starts by erasing the row it is on.
		std::size_t drawn = 0;
		std::string last;
		bool reading = false;
		for (std::size_t at = 0; (at = err.find("\r\x1b[K", at)) != std::string::npos;) {
			at += 4;
			const std::size_t end = err.find_first_of("\r\n", at);
			const std::string shown = err.substr(at, end - at);
			if (shown.empty() || shown.compare(0, 13, "romtell-scan:") == 0)
				continue;
			++drawn;
			last = shown;
			EXPECT_LT(shown.size(), columns) << shown;
			reading = reading || shown.find("; reading ...") != std::string::npos;
		}
		EXPECT_GT(drawn, 0U) << testing::PrintToString(err);
		if (w.resized != 0) {
			EXPECT_LT(last.size(), w.resized) << testing::PrintToString(err);
		}
		EXPECT_TRUE(reading) << testing::PrintToString(err);
	}
}

TEST_F(ScanProgress, Choice)
{
	struct ProgressCase {
		bool terminal;
		std::vector<std::string> options;
		bool summary;
	};
	for (const ProgressCase &c : {
		     ProgressCase{false, {}, false},
		     ProgressCase{false, {"--progress"}, true},
		     ProgressCase{true, {"--no-progress"}, false},
	     }) {
		if (c.terminal && !ptys())
			continue;
		SCOPED_TRACE(std::to_string(c.terminal) + " " +
			     (c.options.empty() ? "" : c.options.back()));
		auto args = c.options;
		args.insert(args.end(), {"c", "p.gb"});
		std::string err;
		Outcome got;
		if (c.terminal) {
			Terminal tty;
			ASSERT_TRUE(tty.ready());
			got = scanRedirected(2, tty.path(), args, slowFifo());
			err = tty.written();
		} else {
			got = scan(args, slowFifo());
			err = got.err;
		}
		EXPECT_EQ(got.out, out);
		EXPECT_EQ(got.status, 1);
		if (c.summary)
			EXPECT_TRUE(std::regex_search(
				err, std::regex("(\n|\r\x1b\\[K)" + summary + "$")))
				<< testing::PrintToString(err);
		else
			EXPECT_EQ(err, failures);
	}
}
#endif

// ---- Standard output that cannot be written -----------------------------------

#ifndef _WIN32
// The walk stops with folders still being read ahead of it.
TEST_F(Scan, StdoutFails)
{
	for (int i = 0; i < 60; ++i)
		put("c/f" + std::to_string(i) + "/r.gb", i % 2 ? Gbdk : Asm);
	struct SinkCase {
		Stdout mode;
		const char *path;
		std::string err;
	};
	for (const SinkCase &c : {
		     SinkCase{Stdout::Broken, "", ""},
		     SinkCase{Stdout::Full, "/dev/full",
			      "romtell-scan: standard output: No space left on device\n"},
	     }) {
		std::error_code ignored;
		if (*c.path != '\0' && !fs::exists(c.path, ignored))
			continue;
		for (const char *form : {"--paths", "--json"}) {
			SCOPED_TRACE(form);
			Spawn how;
			how.stdoutMode = c.mode;
			const Outcome got = scan({form, "c"}, how);
			EXPECT_EQ(got.err, c.err);
			EXPECT_EQ(got.status, 2);
		}
	}
}
#endif

// ---- Stopping -----------------------------------------------------------------

#ifndef _WIN32
// What a run stopped by a signal ends with: killed by it, soon after it,
// having said so. Nothing was judged whole, so nothing is written.
void expectStopped(const Outcome &got, int signal)
{
	EXPECT_EQ(got.signal, signal) << got.err;
	EXPECT_LT(got.afterSignal.count(), 2000) << "ms after the signal";
	EXPECT_EQ(got.out, "");
	EXPECT_EQ(got.err.rfind("romtell-scan: stopped by a signal\n", 0), 0U) << got.err;
}

Spawn signalled(int signal)
{
	Spawn how;
	how.signal = signal;
	how.signalAfter = std::chrono::milliseconds(500);
	return how;
}

// A FIFO that no one writes, and a terminal on which nothing is typed,
// given as a path: the wait ends at SIGTERM and at ^C, whichever thread
// the signal comes to, with a job of its own or in the writer's thread.
TEST_F(Scan, StoppedWaitingForStream)
{
	ASSERT_EQ(mkfifo("p.gb", 0644), 0);
	std::vector<std::string> paths = {"p.gb"};
	std::optional<Terminal> tty;
	if (ptys()) {
		tty.emplace();
		ASSERT_TRUE(tty->ready());
		paths.push_back(tty->path());
	}
	for (const std::string &path : paths) {
		for (const char *jobs : {"1", "4"}) {
			for (const int signal : {SIGTERM, SIGINT}) {
				SCOPED_TRACE(path + ", --jobs " + jobs + ", signal " +
					     std::to_string(signal));
				expectStopped(scan({"--jobs", jobs, path}, signalled(signal)),
					      signal);
			}
		}
	}
}

// 2,000 members of 8 MiB of zeros, deflated, that --verify reads whole:
// many seconds of reading in one archive, stopped within it.
TEST_F(Scan, StoppedInLongArchive)
{
	// One member's deflated data, from libarchive's writer, as each.
	const std::string one = archiveOf({{"m.gb", std::string(std::size_t{8} << 20U, '\0')}},
					  romtell::test::ZipDeflated);
	const std::size_t dir = one.find("PK\x01\x02");
	ASSERT_NE(dir, std::string::npos);
	const auto field = [&](std::size_t at, int bytes) {
		std::uint64_t n = 0;
		for (int i = bytes - 1; i >= 0; --i)
			n = n << 8U |
			    static_cast<unsigned char>(one[at + static_cast<std::size_t>(i)]);
		return n;
	};
	const std::uint64_t crc = field(dir + 16, 4);
	const std::uint64_t packed = field(dir + 20, 4);
	const std::uint64_t size = field(dir + 24, 4);
	const auto start = static_cast<std::size_t>(30 + field(26, 2) + field(28, 2));
	const std::string data = one.substr(start, static_cast<std::size_t>(packed));
	std::string local;
	std::string central;
	const std::size_t members = 2000;
	for (std::size_t i = 0; i < members; ++i) {
		const std::string name = "m" + std::to_string(i) + ".gb";
		// Version 2.0, no flags, deflated, no time, CRC, sizes, name.
		const std::string common = le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) + le(crc, 4) +
					   le(packed, 4) + le(size, 4) + le(name.size(), 2) +
					   le(0, 2);
		central += "PK\x01\x02" + le(20, 2) + common + std::string(10, '\0') +
			   le(local.size(), 4) + name;
		local += "PK\x03\x04" + common + name + data;
	}
	put("c/long.zip", local + central + "PK\x05\x06" + le(0, 4) + le(members, 2) +
				  le(members, 2) + le(central.size(), 4) + le(local.size(), 4) +
				  le(0, 2));
	expectStopped(scan({"--verify", "c"}, signalled(SIGTERM)), SIGTERM);
}
#endif

// ---- Usage --------------------------------------------------------------------

TEST_F(Scan, Usage)
{
	put("c/g.gb", Gbdk);
	for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
		     {"--bogus", "c"},
		     {"--only", "other", "c"},
		     {"--only"},
		     {"--jobs", "0", "c"},
		     {"-j", "-1", "c"},
		     {"--jobs", "many", "c"},
		     {"--json", "--paths", "c"},
		     {"--json", "-0", "c"},
	     }) {
		SCOPED_TRACE(args.front() + " " + args[args.size() > 1 ? 1 : 0]);
		const Outcome got = scan(args);
		EXPECT_EQ(got.out, "");
		EXPECT_NE(got.err, "");
		EXPECT_EQ(got.status, 2);
	}
	const Outcome version = scan({"--version"});
	EXPECT_EQ(version.out, "romtell-scan " ROMTELL_VERSION "\n");
	EXPECT_EQ(version.status, 0);
	// A path that begins with '-' comes after "--".
	put("-g.gb", Gbdk);
	const Outcome dashed = scan({"--", "-g.gb"});
	EXPECT_EQ(dashed.out, line("-g.gb", true));
	EXPECT_EQ(dashed.status, 0);
}

} // namespace
