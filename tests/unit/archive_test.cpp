// What the members of whole archives come to, judged from memory: each
// made by libarchive's writer, then damaged where a case says.
#include "archives.h"
#include "images.h"
#include "scan/judging.h"
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using unit::Entry;

const std::string Gbdk = romtell::test::gbdkImage();
const std::string Asm(512, 'A');

// A member as the case expects it: "name outcome", then ": reason" for a
// failure, "!" for a warning; "*" as the reason takes libarchive's own
// words, whatever they are.
std::string said(const scan::Member &m, bool anyReason)
{
	static const char *const outcomes[] = {"GBDK", "ASM", "failed"};
	std::string text = m.name + " " + outcomes[static_cast<int>(m.outcome)];
	if (m.outcome == scan::Outcome::Failed) {
		text += ": " + (anyReason && !m.reason.empty() ? std::string("*") : m.reason);
	}
	return m.warning.empty() ? text : text + " !";
}

struct ArchiveCase {
	const char *name;
	std::function<std::string()> make;
	bool verify;
	std::vector<std::string> members;
};

std::string flipped(std::string bytes, std::size_t at)
{
	bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
	return bytes;
}

const std::string CountsPastBytes =
	"damaged 7z header: it counts more streams, folders or files than its bytes could hold";
const std::string NotReached =
	"not read: the archive's reading ended before it, at a failure said before";

// Both of the zip's records of the member's compression method made one
// that libarchive does not know.
std::string unknownMethod(std::string zip, const std::string &name)
{
	for (const char *record : {"PK\3\4", "PK\1\2"}) {
		const std::size_t method = std::string(record) == "PK\3\4" ? 8 : 10;
		const std::size_t length = std::string(record) == "PK\3\4" ? 26 : 28;
		const std::size_t named = std::string(record) == "PK\3\4" ? 30 : 46;
		for (std::size_t at = zip.find(record); at != std::string::npos;
		     at = zip.find(record, at + 4)) {
			if (zip.compare(at + named,
					static_cast<std::size_t>(unit::le(zip, at + length, 2)),
					name) == 0) {
				zip[at + method] = 99;
			}
		}
	}
	return zip;
}

// A zip whose names hold stand-in where each record is marked as UTF-8
// (bit 11), that stand-in made bytes that are not UTF-8: Shift-JIS's, as
// Japanese archivers leave them with the flag set.
std::string flaggedShiftJis(const std::vector<Entry> &entries, const std::string &standIn)
{
	static const std::string ShiftJis = "\x83\x74\x83\x48\x83\x8b\x83\x5f";
	std::string zip = unit::archiveOf(unit::ZipStored, entries);
	for (std::size_t at = 0; (at = zip.find(standIn, at)) != std::string::npos;) {
		zip.replace(at, standIn.size(), ShiftJis.substr(0, standIn.size()));
	}
	for (const char *record : {"PK\3\4", "PK\1\2"}) {
		const std::size_t flags = std::string(record) == "PK\3\4" ? 6 : 8;
		for (std::size_t at = zip.find(record); at != std::string::npos;
		     at = zip.find(record, at + 4)) {
			zip[at + flags + 1] = static_cast<char>(zip[at + flags + 1] | 0x08);
		}
	}
	return zip;
}

std::string pair(const unit::Writer &how)
{
	return unit::archiveOf(how, {{"a.gb", Gbdk}, {"b.gb", Asm}});
}

const std::vector<ArchiveCase> &cases()
{
	static const std::vector<ArchiveCase> all = {
		{"ZipStored",
		 [] { return pair(unit::ZipStored); },
		 false,
		 {"a.gb GBDK", "b.gb ASM"}},
		{"ZipDeflated",
		 [] { return pair(unit::ZipDeflated); },
		 true,
		 {"a.gb GBDK", "b.gb ASM"}},
		{"TarGz", [] { return pair(unit::TarGz); }, false, {"a.gb GBDK", "b.gb ASM"}},
		{"SevenZip", [] { return pair(unit::SevenZip); }, false, {"a.gb GBDK", "b.gb ASM"}},
		{"SevenZipVerified",
		 [] { return pair(unit::SevenZip); },
		 true,
		 {"a.gb GBDK", "b.gb ASM"}},
		// libarchive's 7z reader, passing over members whose sizes add up
		// to 64 KiB, fails the member after them in a solid block: from
		// memory, the members before an image are read through.
		{"SevenZipAfter64KiB",
		 [] {
			 std::string noise(std::size_t{1} << 16U, '\0');
			 std::uint32_t x = 1;
			 for (char &c : noise) {
				 x = x * 1103515245U + 12345U;
				 c = static_cast<char>(x >> 24U);
			 }
			 return unit::archiveOf(unit::SevenZip, {{"a.bin", noise}, {"b.gb", Gbdk}});
		 },
		 false,
		 {"b.gb GBDK"}},
		// Only files named as images, and no folder.
		{"OthersPassedOver",
		 [] {
			 return unit::archiveOf(unit::Tar, {{"d/", "", "", true},
							    {"d/x.bin", Gbdk},
							    {"d/a.gb", Gbdk},
							    {"__MACOSX/._a.gb", Gbdk}});
		 },
		 false,
		 {"d/a.gb GBDK"}},
		// A stored member of 20 bytes whose CRC does not match: read for
		// its head, libarchive reaches its end, where a zip's bad CRC is
		// ARCHIVE_FAILED, in its own words; read whole, it is damaged.
		{"SmallCrcMismatch",
		 [] {
			 const std::string zip = unit::archiveOf(
				 unit::ZipStored, {{"s.gb", Gbdk.substr(0, 20)}, {"b.gb", Asm}});
			 return flipped(zip, unit::zipData(zip, "s.gb") + 3);
		 },
		 false,
		 {"s.gb failed: *", "b.gb ASM"}},
		{"SmallCrcMismatchVerified",
		 [] {
			 const std::string zip = unit::archiveOf(
				 unit::ZipStored, {{"s.gb", Gbdk.substr(0, 20)}, {"b.gb", Asm}});
			 return flipped(zip, unit::zipData(zip, "s.gb") + 3);
		 },
		 true,
		 {"s.gb failed: damaged: CRC mismatch", "b.gb ASM"}},
		// 7z warns of a bad CRC: read for its head, the verdict stands and
		// the warning is said; read whole, it is damaged. The first
		// member's data comes after the 32 bytes of the signature header.
		{"SevenZipCrcWarning",
		 [] {
			 return flipped(
				 unit::archiveOf(unit::SevenZipStored,
						 {{"s.gb", Gbdk.substr(0, 20)}, {"b.gb", Asm}}),
				 32 + 3);
		 },
		 false,
		 {"s.gb ASM !", "b.gb ASM"}},
		{"SevenZipCrcWarningVerified",
		 [] {
			 return flipped(
				 unit::archiveOf(unit::SevenZipStored,
						 {{"s.gb", Gbdk.substr(0, 20)}, {"b.gb", Asm}}),
				 32 + 3);
		 },
		 true,
		 {"s.gb failed: damaged: CRC mismatch", "b.gb ASM"}},
		// Past the head: the head's reading never reaches the CRC.
		{"CrcMismatchPastHead",
		 [] {
			 const std::string zip = pair(unit::ZipStored);
			 return flipped(zip, unit::zipData(zip, "a.gb") + 100);
		 },
		 false,
		 {"a.gb GBDK", "b.gb ASM"}},
		{"CrcMismatchPastHeadVerified",
		 [] {
			 const std::string zip = pair(unit::ZipStored);
			 return flipped(zip, unit::zipData(zip, "a.gb") + 100);
		 },
		 true,
		 {"a.gb failed: damaged: CRC mismatch", "b.gb ASM"}},
		// ARCHIVE_FAILED on a member's data: that member lost, the next read.
		{"UnknownMethod",
		 [] { return unknownMethod(pair(unit::ZipStored), "a.gb"); },
		 false,
		 {"a.gb failed: *", "b.gb ASM"}},
		// ARCHIVE_FATAL on a member's data: the zip's directory leads on.
		{"InflateFails",
		 [] {
			 std::string zip =
				 unit::archiveOf(unit::ZipDeflated,
						 {{"a.gb", Gbdk}, {"b.gb", Asm}, {"c.gb", Gbdk}});
			 zip[unit::zipData(zip, "b.gb")] = '\xff';
			 return zip;
		 },
		 false,
		 {"a.gb GBDK", "b.gb failed: *", "c.gb GBDK"}},
		// A tar cut at a block boundary, where the second header begins.
		{"TarCutAtHeader",
		 [] {
			 const std::string tar =
				 unit::archiveOf(unit::Tar, {{"a.gb", Gbdk}, {"b.gb", Asm}});
			 return tar.substr(0, tar.find("b.gb") / 512 * 512);
		 },
		 false,
		 {"a.gb GBDK",
		  " failed: cut short: no end-of-archive block after its last member"}},
		// A header whose checksum is wrong: libarchive says ARCHIVE_RETRY
		// and tries each block after it as a header, as bsdtar does; the
		// member lost is said, in libarchive's words.
		{"TarHeaderDamaged",
		 [] {
			 std::string tar = unit::archiveOf(
				 unit::Tar, {{"a.gb", Gbdk}, {"b.gb", Asm}, {"c.gb", Gbdk}});
			 tar[1024] = static_cast<char>(tar[1024] ^ 0x01);
			 return tar;
		 },
		 false,
		 {"a.gb GBDK", " failed: *", "c.gb GBDK"}},
		{"TarWhole", [] { return pair(unit::Tar); }, false, {"a.gb GBDK", "b.gb ASM"}},
		// A zip whose first directory entry is damaged: libarchive reads
		// none, the closing record announces one.
		{"ZipDirectoryDamaged",
		 [] {
			 std::string zip = unit::archiveOf(unit::ZipStored, {{"a.gb", Gbdk}});
			 zip[zip.find("PK\1\2") + 3] = '\3';
			 return zip;
		 },
		 false,
		 {" failed: damaged directory: 0 of its 1 entries read"}},
		// Hard links: to an image, to a file not named as one, and to one
		// that is not before it.
		{"TarHardLinks",
		 [] {
			 return unit::archiveOf(unit::Tar, {{"a.gb", Gbdk},
							    {"x.bin", Gbdk},
							    {"b.gb", "", "a.gb"},
							    {"y.gb", "", "x.bin"},
							    {"z.gb", "", "later.bin"},
							    {"later.bin", Gbdk}});
		 },
		 false,
		 {"a.gb GBDK", "b.gb GBDK", "y.gb GBDK",
		  "z.gb failed: a hard link to later.bin, which is not before it"}},
		// Names that libarchive cannot convert: each is its member's
		// failure, by its stored bytes, and the others are judged.
		{"ZipNamesNotUtf8",
		 [] {
			 return flaggedShiftJis({{"XXXXXXXX/", "", "", true},
						 {"XXXXXXXX/a.gb", Gbdk},
						 {"XXXXXXXX.txt", Gbdk},
						 {"b.gb", Asm}},
						"XXXXXXXX");
		 },
		 false,
		 {"\x83\x74\x83\x48\x83\x8b\x83\x5f/ failed: *",
		  "\x83\x74\x83\x48\x83\x8b\x83\x5f/a.gb failed: *",
		  "\x83\x74\x83\x48\x83\x8b\x83\x5f.txt failed: *", "b.gb ASM"}},
		{"ZipCutInHalf",
		 [] {
			 const std::string zip = unit::archiveOf(
				 unit::ZipStored, {{"a.gb", Gbdk},
						   {"pad.bin", std::string(20000, 'p')},
						   {"z.gb", Gbdk}});
			 return zip.substr(0, zip.size() / 2);
		 },
		 false,
		 {"a.gb GBDK", " failed: *"}},
		// 7z headers whose counts claim more than their bytes hold:
		// refused before libarchive makes room for what they claim
		// (here 2 * 10^8 files with data, and 10^8 files).
		{"SevenZipStreamsPastBytes",
		 [] {
			 return unit::sevenZipOf(
				 "x",
				 std::string("\x01\x04\x06\x00\x02\x09\x01\x00\x00\x07\x0b\x02"
					     "\x00\x01\x01\x00\x01\x01\x00\x0c\x01\x00\x00\x08\x0d",
					     25) +
					 unit::number7z(100000000) + unit::number7z(100000000) +
					 std::string("\x0a\x01", 2) + std::string(7, '\0'));
		 },
		 false,
		 {" failed: " + CountsPastBytes}},
		{"SevenZipFilesPastBytes",
		 [] {
			 return unit::sevenZipOf(
				 "", "\x01\x05" + unit::number7z(100000000) +
					     std::string("\x15\x02\x01\x00\x00\x00", 6));
		 },
		 false,
		 {" failed: " + CountsPastBytes}},
		// libarchive checks no CRC before it has read the header, and
		// reads one that goes past the end as far as it goes.
		{"SevenZipFilesPastBytesCrcWrong",
		 [] {
			 return flipped(
				 unit::sevenZipOf(
					 "", "\x01\x05" + unit::number7z(100000000) +
						     std::string("\x15\x02\x01\x00\x00\x00", 6)),
				 28);
		 },
		 false,
		 {" failed: " + CountsPastBytes}},
		{"SevenZipFilesPastBytesVersion1",
		 [] {
			 std::string bytes = unit::sevenZipOf(
				 "", "\x01\x05" + unit::number7z(100000000) +
					     std::string("\x15\x02\x01\x00\x00\x00", 6));
			 bytes[6] = '\x01';
			 return bytes;
		 },
		 false,
		 {" failed: " + CountsPastBytes}},
		{"SevenZipFilesPastBytesHeaderPastTheEnd",
		 [] {
			 std::string bytes = unit::sevenZipOf(
				 "", "\x01\x05" + unit::number7z(100000000) +
					     std::string("\x15\x02\x01\x00\x00\x00", 6));
			 bytes[22] = '\x11';
			 return bytes;
		 },
		 false,
		 {" failed: " + CountsPastBytes}},
		// 2^21 files, each with its bit in 256 KiB of header: their
		// entries alone would take 256 MiB.
		{"SevenZipHeaderPastMemory",
		 [] {
			 return unit::sevenZipOf(
				 "", "\x01\x05" + unit::number7z(std::uint64_t{1} << 21U) + "\x0e" +
					     unit::number7z(std::uint64_t{1} << 18U) +
					     std::string(std::size_t{1} << 18U, '\0') +
					     std::string(2, '\0'));
		 },
		 false,
		 {" failed: its 7z header lists more than 256 MiB of memory could hold while it "
		  "is read"}},
		// A member whose folder cannot be decoded: in an archive whose
		// folders hold a file each, a fresh reading reaches the next.
		{"SevenZipFolderFails",
		 [] {
			 return unit::sevenZipFolders(
				 {{{{"a.gb", Asm}}}, {{{"b.gb", Asm}}, 0x7f}, {{{"c.gb", Gbdk}}}});
		 },
		 false,
		 {"a.gb ASM", "b.gb failed: *", "c.gb GBDK"}},
		// In a folder of two files, the second cannot be reached: it,
		// and every image after it, is named.
		{"SevenZipBlockFails",
		 [] {
			 return unit::sevenZipFolders({{{{"a.gb", Asm}}},
						       {{{"b.gb", Asm}, {"c.gb", Asm}}, 0x7f},
						       {{{"d.gb", Gbdk}}}});
		 },
		 false,
		 {"a.gb ASM", "b.gb failed: *", "c.gb failed: " + NotReached,
		  "d.gb failed: " + NotReached}},
		{"NotAnArchive", [] { return std::string(300, 'Z'); }, false, {" failed: *"}},
		{"Empty", [] { return std::string(); }, false, {}},
	};
	return all;
}

void PrintTo(const ArchiveCase &c, std::ostream *os)
{
	*os << c.name;
}

class Archive : public testing::TestWithParam<ArchiveCase> {};

TEST_P(Archive, Members)
{
	const ArchiveCase &c = GetParam();
	const std::string bytes = c.make();
	scan::Options options;
	options.extensions = {".gb"};
	options.verify = c.verify;
	const auto members = scan::judgeArchiveBytes(
		reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), options);
	std::vector<std::string> got;
	for (std::size_t i = 0; i < members.size(); ++i) {
		const bool any = i < c.members.size() && c.members[i].size() >= 1 &&
				 c.members[i].back() == '*';
		got.push_back(said(members[i], any));
		EXPECT_EQ(members[i].sums.known,
			  c.verify && members[i].outcome != scan::Outcome::Failed)
			<< got.back();
	}
	EXPECT_EQ(got, c.members);
}

// The same archive in a file: read through its descriptor (and, for a 7z
// one that this reading fails, again from memory), the members are those
// judged from memory.
TEST_P(Archive, FileAsMemory)
{
	const ArchiveCase &c = GetParam();
	const std::string bytes = c.make();
	scan::Options options;
	options.extensions = {".gb"};
	options.verify = c.verify;
	const std::string path = testing::TempDir() + "archive_" + c.name;
	std::ofstream(path, std::ios::binary) << bytes;
	scan::Task task;
	task.kind = scan::Kind::Archive;
	task.path = path;
	scan::judge(task, options);
	std::remove(path.c_str());
	const auto members = scan::judgeArchiveBytes(
		reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), options);
	ASSERT_EQ(task.members.size(), members.size());
	for (std::size_t i = 0; i < members.size(); ++i) {
		EXPECT_EQ(said(task.members[i], false), said(members[i], false));
		EXPECT_EQ(task.members[i].warning, members[i].warning);
		EXPECT_EQ(task.members[i].sums.sha1, members[i].sums.sha1);
	}
}

// A 7z archive whose reading from its file fails, and which is then read
// again into memory, cut to half its size between the two readings: the
// second reading says so, where a map of the file would have ended the
// process with SIGBUS.
TEST(ArchiveFile, CutBetweenReadings)
{
	std::string noise(std::size_t{1} << 16U, '\0');
	std::uint32_t x = 1;
	for (char &c : noise) {
		x = x * 1103515245U + 12345U;
		c = static_cast<char>(x >> 24U);
	}
	const std::string bytes =
		unit::archiveOf(unit::SevenZip, {{"a.bin", noise}, {"b.gb", Gbdk}});
	static std::string path;
	static bool called = false;
	path = testing::TempDir() + "archive_cut.7z";
	std::ofstream(path, std::ios::binary) << bytes;
	called = false;
	scan::betweenReadings = [](int) {
		called = true;
		ASSERT_EQ(truncate(path.c_str(), 20000), 0);
	};
	scan::Options options;
	options.extensions = {".gb"};
	scan::Task task;
	task.kind = scan::Kind::Archive;
	task.path = path;
	scan::judge(task, options);
	scan::betweenReadings = nullptr;
	std::remove(path.c_str());
	EXPECT_TRUE(called);
	ASSERT_EQ(task.members.size(), 1U);
	EXPECT_EQ(said(task.members[0], false),
		  " failed: changed while it was read: 20000 of its " +
			  std::to_string(bytes.size()) + " bytes left");
}

INSTANTIATE_TEST_SUITE_P(Table, Archive, testing::ValuesIn(cases()),
			 [](const testing::TestParamInfo<ArchiveCase> &p) {
				 return std::string(p.param.name);
			 });

} // namespace
