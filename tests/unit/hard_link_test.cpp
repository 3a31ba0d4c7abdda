// A tar's hard links judged by the file that tar -x makes them to: the
// latest member of the target's name before the link, through links to
// links, the name taken as a path ("./a" is "a"). Each case is also
// extracted with tar, where there is one, and every image's verdict is
// that of the file extracted at its name.
#include "archives.h"
#include "images.h"
#include "scan/head.h"
#include "scan/scan.h"
#include "scan/sums.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using unit::Entry;

const std::string Gbdk = romtell::test::gbdkImage();
const std::string Asm(512, 'A');

struct LinkCase {
	const char *name;
	std::vector<Entry> entries;
	// Each image, in the archive's order.
	std::vector<std::string> members;
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
	*os << c.name;
}

const std::vector<LinkCase> &cases()
{
	static const std::vector<LinkCase> all = {
		// A name stored twice, as tar -r leaves it: the later one.
		{"ToNameStoredTwice",
		 {{"a.gb", Asm}, {"a.gb", Gbdk}, {"l.gb", "", "a.gb"}},
		 {"a.gb ASM", "a.gb GBDK", "l.gb GBDK"}},
		{"ToNameStoredTwiceOlderGbdk",
		 {{"a.bin", Gbdk}, {"a.bin", Asm}, {"l.gb", "", "a.bin"}},
		 {"l.gb ASM"}},
		// A link to a link: the file of the first.
		{"Chain",
		 {{"x.bin", Gbdk},
		  {"y.bin", "", "x.bin"},
		  {"z.bin", "", "y.bin"},
		  {"l.gb", "", "z.bin"}},
		 {"l.gb GBDK"}},
		// A link keeps the file it was made to when its target's name
		// is given another file after it.
		{"TargetReplacedAfter",
		 {{"a.bin", Gbdk},
		  {"b.bin", "", "a.bin"},
		  {"a.bin", Asm},
		  {"l.gb", "", "b.bin"},
		  {"m.gb", "", "a.bin"}},
		 {"l.gb GBDK", "m.gb ASM"}},
		// With "./" where the member has none, and none where it has.
		{"DotSlash",
		 {{"./d/a.bin", Gbdk},
		  {"b.bin", Gbdk},
		  {"l.gb", "", "d/a.bin"},
		  {"./m.gb", "", "./b.bin"},
		  {"n.gb", "", "./b.bin"},
		  {"o.gb", "", "d//./a.bin"}},
		 {"l.gb GBDK", "./m.gb GBDK", "n.gb GBDK", "o.gb GBDK"}},
		// Nothing of that name before it: tar -x makes nothing either.
		{"NotBefore",
		 {{"l.gb", "", "later.bin"}, {"later.bin", Gbdk}, {"m.gb", "", "l.gb"}},
		 {"l.gb failed: a hard link to later.bin, which is not before it",
		  "m.gb failed: a hard link to l.gb, which is not before it"}},
	};
	return all;
}

std::string said(const scan::Member &m)
{
	static const char *const outcomes[] = {"GBDK", "ASM", "failed"};
	std::string text = m.name + " " + outcomes[static_cast<int>(m.outcome)];
	return m.outcome == scan::Outcome::Failed ? text + ": " + m.reason : text;
}

class HardLinks : public testing::TestWithParam<LinkCase> {
protected:
	std::vector<scan::Member> judged;
	std::string tar;

	void SetUp() override
	{
		tar = unit::archiveOf(unit::Tar, GetParam().entries);
		scan::Options options;
		options.extensions = {".gb"};
		judged = scan::judgeArchiveBytes(
			reinterpret_cast<const unsigned char *>(tar.data()), tar.size(), options);
	}
};

TEST_P(HardLinks, AsTarExtracts)
{
	std::vector<std::string> got;
	for (const scan::Member &m : judged) {
		got.push_back(said(m));
	}
	EXPECT_EQ(got, GetParam().members);
}

#ifndef _WIN32
// romtell's verdict on the file at path, or "failed" where there is none.
std::string verdictOn(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		return "failed";
	}
	scan::Head head{};
	in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
	const auto reached = static_cast<std::size_t>(in.gcount());
	return scan::verdict(head, reached) == scan::Outcome::Gbdk ? "GBDK" : "ASM";
}

TEST_P(HardLinks, AgreesWithTar)
{
	if (std::system("tar --version >/dev/null 2>&1") != 0) {
		GTEST_SKIP() << "no tar on PATH to extract the archive with (Debian's tar)";
	}
	const fs::path dir =
		fs::path(testing::TempDir()) / (std::string("links_") + GetParam().name);
	fs::remove_all(dir);
	fs::create_directories(dir / "out");
	std::ofstream(dir / "x.tar", std::ios::binary) << tar;
	// A link to nothing fails tar's status, and the rest is extracted.
	const std::string command = "tar -xf '" + (dir / "x.tar").string() + "' -C '" +
				    (dir / "out").string() + "' 2>/dev/null";
	(void)std::system(command.c_str());
	// The file at a name is its last member's.
	std::map<std::string, std::string> last;
	for (const scan::Member &m : judged) {
		last[m.name] = m.outcome == scan::Outcome::Failed ? "failed"
			       : m.outcome == scan::Outcome::Gbdk ? "GBDK"
								  : "ASM";
	}
	for (const auto &[name, verdict] : last) {
		EXPECT_EQ(verdict, verdictOn(dir / "out" / name)) << name;
	}
	// Under --verify, a link's sums are those of the file extracted at its
	// name, as any other image's are.
	scan::Options options;
	options.extensions = {".gb"};
	options.verify = true;
	std::map<std::string, scan::Sums> sums;
	for (const scan::Member &m : scan::judgeArchiveBytes(
		     reinterpret_cast<const unsigned char *>(tar.data()), tar.size(), options)) {
		if (m.outcome != scan::Outcome::Failed) {
			sums[m.name] = m.sums;
		}
	}
	for (const auto &[name, got] : sums) {
		std::ifstream in(dir / "out" / name, std::ios::binary);
		const std::string bytes((std::istreambuf_iterator<char>(in)),
					std::istreambuf_iterator<char>());
		scan::Summer summer;
		summer.add(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
		const scan::Sums want = summer.sums();
		EXPECT_TRUE(got.known) << name;
		EXPECT_EQ(got.size, want.size) << name;
		EXPECT_EQ(got.sha1, want.sha1) << name;
	}
	fs::remove_all(dir);
}
#endif

INSTANTIATE_TEST_SUITE_P(Table, HardLinks, testing::ValuesIn(cases()),
			 [](const testing::TestParamInfo<LinkCase> &p) {
				 return std::string(p.param.name);
			 });

} // namespace
