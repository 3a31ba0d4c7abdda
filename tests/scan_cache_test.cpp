// --cache as a process shows it: a second run over a collection that has not
// changed reads none of its bytes, a file changed since is read again, a
// cache file damaged by hand or raced by a second run is never trusted, and
// the cache lives where the environment says, never in the real home.
#include "archives.h"
#include "images.h"
#include "needs.h"
#include "run.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using romtell::test::Outcome;
using romtell::test::put;
using romtell::test::readFile;

// A file whose times are this recent is not kept (judge.cpp): the
// collection is laid, then left to settle this long.
constexpr auto Settled = std::chrono::milliseconds(2200);

class ScanCache : public testing::Test {
protected:
	void SetUp() override
	{
		scratch.emplace("romtell-scan-cache-");
		home = (scratch->path() / "home").string();
		cacheHome = (scratch->path() / "xdg").string();
		cacheFile = cacheHome + "/romtell-scan/cache";
		fs::create_directory(home);
		put("c/a.gb", romtell::test::image(true, 32768, 1));
		put("c/b.gb", romtell::test::image(false, 32768, 2));
		put("c/u.gb", romtell::test::image(false, 32768, 7));
		romtell::test::writeArchive("c/s.zip", romtell::test::ZipStored,
					    {{"in.gb", romtell::test::image(true, 4096, 3)},
					     {"d/out.gb", romtell::test::image(false, 4096, 4)}});
		std::this_thread::sleep_for(Settled);
		plain = romtell::test::scan({"--verify", "--json", "c"});
		ASSERT_EQ(plain.status, 0) << plain.err;
	}
	void TearDown() override
	{
		scratch.reset();
	}

	// The environment points the cache into the scratch folder, always.
	std::vector<std::string> env() const
	{
		return {"env", "HOME=" + home, "XDG_CACHE_HOME=" + cacheHome};
	}
	Outcome cached(const std::vector<std::string> &before = {}) const
	{
		std::vector<std::string> words = before;
		const std::vector<std::string> e = env();
		words.insert(words.end(), e.begin(), e.end());
		return romtell::test::scan({"--cache", "--verify", "--json", "c"}, {}, words);
	}
	// A cached run under strace, and the reads of the collection's bytes
	// it made: read(5</scratch/c/a.gb>, ...), pread64, and any mapping.
	std::size_t readsOfCollection(Outcome &got) const
	{
		got = cached(romtell::test::straced("trace.txt",
						    {"-y", "-e", "trace=read,pread64,mmap"}));
		const std::regex call("(read|pread64|mmap)\\(.*<[^>]*/c/[^>]*>");
		const std::string log = readFile("trace.txt");
		return static_cast<std::size_t>(
			std::distance(std::sregex_iterator(log.begin(), log.end(), call),
				      std::sregex_iterator()));
	}

	std::optional<romtell::test::Scratch> scratch;
	std::string home;
	std::string cacheHome;
	std::string cacheFile;
	Outcome plain;
};

// Read whole once, then not at all; the output byte for byte that of a run
// without the cache.
TEST_F(ScanCache, RescanReadsNothing)
{
	ROMTELL_NEEDS(romtell::test::whyNoStrace());
	Outcome first;
	EXPECT_GT(readsOfCollection(first), 0U) << "the first run's reads not seen";
	EXPECT_EQ(first.out, plain.out);
	EXPECT_EQ(first.err, plain.err);
	Outcome again;
	EXPECT_EQ(readsOfCollection(again), 0U) << readFile("trace.txt");
	EXPECT_EQ(again.out, plain.out);
	EXPECT_EQ(again.err, plain.err);
	EXPECT_EQ(again.status, 0);
}

// The same name and size, other bytes: read again, whether the
// modification time moved (a.gb) or was set back to what it was (b.gb,
// s.zip: the change time still moves); the file left alone taken from the
// cache.
TEST_F(ScanCache, ChangedReadAgain)
{
	ROMTELL_NEEDS(romtell::test::whyNoStrace());
	ASSERT_EQ(cached().status, 0);
	struct stat b {};
	struct stat zip {};
	ASSERT_EQ(stat("c/b.gb", &b), 0);
	ASSERT_EQ(stat("c/s.zip", &zip), 0);
	put("c/a.gb", romtell::test::image(true, 32768, 5));
	put("c/b.gb", romtell::test::image(true, 32768, 6));
	romtell::test::writeArchive("c/s.zip", romtell::test::ZipStored,
				    {{"in.gb", romtell::test::image(false, 4096, 3)},
				     {"d/out.gb", romtell::test::image(false, 4096, 4)}});
	for (const auto &[file, was] : {std::pair{"c/b.gb", b}, std::pair{"c/s.zip", zip}}) {
		const struct timespec times[2] = {was.st_atim, was.st_mtim};
		ASSERT_EQ(utimensat(AT_FDCWD, file, times, 0), 0);
	}
	ASSERT_EQ(fs::file_size("c/s.zip"), static_cast<std::uintmax_t>(zip.st_size));
	const Outcome now = romtell::test::scan({"--verify", "--json", "c"});
	Outcome got;
	readsOfCollection(got);
	EXPECT_EQ(got.out, now.out);
	const std::string log = readFile("trace.txt");
	for (const char *changed : {"/c/a.gb>", "/c/b.gb>", "/c/s.zip>"}) {
		EXPECT_NE(log.find(changed), std::string::npos) << changed << " not read again";
	}
	EXPECT_EQ(log.find("/c/u.gb>"), std::string::npos) << "the unchanged image read";
}

// A file changed within the last two seconds might change again within its
// file system's tick, its times the same: it is not kept, and the next run
// reads it again.
TEST_F(ScanCache, FreshNotKept)
{
	ROMTELL_NEEDS(romtell::test::whyNoStrace());
	put("c/new.gb", romtell::test::image(true, 32768, 8));
	ASSERT_EQ(cached().status, 0);
	Outcome got;
	readsOfCollection(got);
	const std::string log = readFile("trace.txt");
	EXPECT_NE(log.find("/c/new.gb>"), std::string::npos) << "a fresh file taken as kept";
	EXPECT_EQ(log.find("/c/a.gb>"), std::string::npos) << "a settled file read again";
}

// However the file is changed by hand, it is never trusted: one line says
// so, the output is still right, and the next run has a whole cache again.
TEST_F(ScanCache, HandEditedNeverTrusted)
{
	const std::vector<std::pair<const char *, std::function<std::string(std::string)>>> edits =
		{{"a byte changed",
		  [](std::string b) {
			  b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x08);
			  return b;
		  }},
		 {"cut short", [](std::string b) { return b.substr(0, b.size() * 2 / 3); }},
		 {"text appended", [](std::string b) { return b + "# mine\n"; }},
		 {"another file", [](const std::string &) { return std::string("PK\3\4zip"); }},
		 {"emptied", [](const std::string &) { return std::string(); }}};
	for (const auto &[what, edit] : edits) {
		SCOPED_TRACE(what);
		ASSERT_EQ(cached().status, 0);
		const std::string bytes = edit(readFile(cacheFile));
		std::ofstream(cacheFile, std::ios::binary | std::ios::trunc) << bytes;
		const Outcome got = cached();
		EXPECT_EQ(got.out, plain.out);
		EXPECT_EQ(got.err, "romtell-scan: the cache " + cacheFile +
					   " is damaged: rebuilt\n" + plain.err);
		EXPECT_EQ(got.status, 0);
		const Outcome after = cached();
		EXPECT_EQ(after.err, plain.err);
		EXPECT_EQ(after.out, plain.out);
	}
}

// The cache goes under XDG_CACHE_HOME, else HOME/.cache, its user's alone;
// without --cache nothing is made in either.
TEST_F(ScanCache, WhereItLives)
{
	const std::vector<std::string> noXdg = {"env", "-u", "XDG_CACHE_HOME", "HOME=" + home};
	EXPECT_EQ(romtell::test::scan({"--verify", "--json", "c"}, {}, env()).out, plain.out);
	EXPECT_EQ(romtell::test::scan({"--json", "c"}, {}, noXdg).status, 0);
	EXPECT_FALSE(fs::exists(cacheHome));
	EXPECT_TRUE(fs::is_empty(home));

	EXPECT_EQ(cached().out, plain.out);
	EXPECT_TRUE(fs::is_regular_file(cacheFile));
	EXPECT_TRUE(fs::is_empty(home));
	const Outcome fromHome = romtell::test::scan({"--cache", "--json", "c"}, {}, noXdg);
	EXPECT_EQ(fromHome.status, 0) << fromHome.err;
	EXPECT_TRUE(fs::is_regular_file(home + "/.cache/romtell-scan/cache"));
	EXPECT_EQ(fs::status(home + "/.cache/romtell-scan").permissions() & fs::perms::all,
		  fs::perms::owner_all);
	EXPECT_EQ(fs::status(home + "/.cache/romtell-scan/cache").permissions() & fs::perms::all,
		  fs::perms::owner_read | fs::perms::owner_write);
}

// Runs at once, each writing the cache at its end: whichever wins, the file
// is whole, and the run after them trusts it and reads nothing.
TEST_F(ScanCache, RunsAtOnce)
{
	ROMTELL_NEEDS(romtell::test::whyNoStrace());
	std::vector<std::string> cmd = {
		"sh", "-c", "for i in 1 2 3 4 5 6 7 8; do \"$@\" >/dev/null & done; wait", "runs"};
	const std::vector<std::string> e = env();
	cmd.insert(cmd.end(), e.begin(), e.end());
	const auto prog = romtell::test::program(romtell::test::scanProgramPath());
	cmd.insert(cmd.end(), prog.begin(), prog.end());
	for (const char *word : {"--cache", "--verify", "--json", "c"}) {
		cmd.emplace_back(word);
	}
	for (int round = 0; round < 5; ++round) {
		fs::remove_all(cacheHome);
		const Outcome runs = romtell::test::run(cmd);
		EXPECT_EQ(runs.err, "");
		Outcome got;
		EXPECT_EQ(readsOfCollection(got), 0U);
		EXPECT_EQ(got.out, plain.out);
		EXPECT_EQ(got.err, plain.err);
	}
}

} // namespace
