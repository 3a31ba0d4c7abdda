// What the 7z header reader learns of an archive, and where it gives up:
// archives that 7z makes, and hand-built ones that carry what no writer
// makes (damage, counts past the bytes, an encoded header encoded again).
#include "scan/sevenzip.h"
#include "scan/sevenzip_reading.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using scan::SevenZipStop;

const char *name(SevenZipStop stop)
{
	switch (stop) {
	case SevenZipStop::None:
		return "None";
	case SevenZipStop::NotSevenZip:
		return "NotSevenZip";
	case SevenZipStop::StartHeaderCrc:
		return "StartHeaderCrc";
	case SevenZipStop::HeaderOutside:
		return "HeaderOutside";
	case SevenZipStop::HeaderTooLarge:
		return "HeaderTooLarge";
	case SevenZipStop::HeaderCrc:
		return "HeaderCrc";
	case SevenZipStop::HeaderCoder:
		return "HeaderCoder";
	case SevenZipStop::EncryptedHeader:
		return "EncryptedHeader";
	case SevenZipStop::HeaderUndecodable:
		return "HeaderUndecodable";
	case SevenZipStop::HeaderNested:
		return "HeaderNested";
	case SevenZipStop::Counts:
		return "Counts";
	case SevenZipStop::AdditionalStreams:
		return "AdditionalStreams";
	case SevenZipStop::Damaged:
		return "Damaged";
	}
	return "?";
}

// A layout as one line, so that a failure shows all of it.
std::string describe(const scan::SevenZipLayout &l)
{
	return std::string(name(l.stop)) + (l.solid ? " solid" : " not-solid") +
	       (l.encodedHeader ? " encoded" : " plain") + " folders=" + std::to_string(l.folders) +
	       " streams=" + std::to_string(l.streams) + " files=" + std::to_string(l.files);
}

std::string describe(const Bytes &archive)
{
	const scan::MemorySource source(archive.data(), archive.size());
	return describe(scan::readSevenZipLayout(source));
}

std::uint32_t crc32(const Bytes &bytes, std::size_t from = 0, std::size_t to = std::string::npos)
{
	std::uint32_t c = 0xffffffffU;
	for (std::size_t i = from; i < std::min(to, bytes.size()); ++i) {
		c ^= bytes[i];
		for (int k = 0; k < 8; ++k) {
			c = (c >> 1U) ^ (0xedb88320U & (0U - (c & 1U)));
		}
	}
	return ~c;
}

void putLe(Bytes &out, std::size_t at, std::uint64_t n, int bytes)
{
	for (int i = 0; i < bytes; ++i) {
		out[at + static_cast<std::size_t>(i)] =
			static_cast<unsigned char>(n >> (8U * static_cast<unsigned>(i)));
	}
}

Bytes cat(std::initializer_list<Bytes> parts)
{
	Bytes all;
	for (const Bytes &p : parts) {
		all.insert(all.end(), p.begin(), p.end());
	}
	return all;
}

// The start header's CRC, of the 20 bytes after it.
void sealStart(Bytes &archive)
{
	putLe(archive, 8, crc32(archive, 12, 32), 4);
}

// An archive of its packed bytes and the header after them, every CRC right.
Bytes sevenZip(const Bytes &packed, const Bytes &header)
{
	Bytes a = {'7', 'z', 0xbc, 0xaf, 0x27, 0x1c, 0, 4};
	a.resize(32);
	putLe(a, 12, packed.size(), 8);
	putLe(a, 20, header.size(), 8);
	putLe(a, 28, crc32(header), 4);
	sealStart(a);
	return cat({a, packed, header});
}

// A 7z number of nine bytes: the largest there is.
const Bytes Huge = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// Six bytes in one copy folder, which holds two files of three.
const Bytes Packed = {'a', 'b', 'c', 'd', 'e', 'f'};
const Bytes PackInfo = {0x06, 0x00, 0x01, 0x09, 0x06, 0x00};
const Bytes CopyFolder = {0x07, 0x0b, 0x01, 0x00, 0x01, 0x01, 0x00, 0x0c, 0x06, 0x00};
const Bytes TwoFiles = {0x08, 0x0d, 0x02, 0x09, 0x03, 0x00};
const Bytes Solid = cat({{0x01, 0x04}, PackInfo, CopyFolder, TwoFiles, {0x00, 0x05, 0x02, 0x00}});

// Two copy folders of three bytes each, the first with its CRC, then the
// substreams' own (fileCounts) and the CRC of the second folder's file.
Bytes twoFolders(const Bytes &fileCounts)
{
	return cat({{0x01, 0x04, 0x06, 0x00, 0x02, 0x09, 0x03, 0x03, 0x00},
		    {0x07, 0x0b, 0x02, 0x00, 0x01, 0x01, 0x00, 0x01, 0x01, 0x00},
		    {0x0c, 0x03, 0x03, 0x0a, 0x00, 0x80, 1, 2, 3, 4, 0x00},
		    {0x08},
		    fileCounts,
		    {0x0a, 0x01, 5, 6, 7, 8, 0x00, 0x00, 0x05, 0x02}});
}

struct Built {
	const char *name;
	Bytes archive;
	const char *layout;
};

void PrintTo(const Built &c, std::ostream *os)
{
	*os << c.name;
}

class HandBuilt : public testing::TestWithParam<Built> {};

TEST_P(HandBuilt, Layout)
{
	EXPECT_EQ(describe(GetParam().archive), GetParam().layout);
}

Bytes edited(Bytes archive, std::size_t at, unsigned char value)
{
	archive.at(at) = value;
	return archive;
}

Bytes startEdited(Bytes archive, std::size_t at, std::uint64_t n, int bytes)
{
	putLe(archive, at, n, bytes);
	sealStart(archive);
	return archive;
}

Bytes truncated(Bytes archive, std::size_t by)
{
	archive.resize(archive.size() - by);
	return archive;
}

const std::size_t SolidHeader = 32 + Packed.size();

INSTANTIATE_TEST_SUITE_P(
	Table, HandBuilt,
	testing::Values(
		Built{"solid", sevenZip(Packed, Solid),
		      "None solid plain folders=1 streams=2 files=2"},
		Built{"files_alone", sevenZip({}, {0x01, 0x05, 0x03, 0x00}),
		      "None not-solid plain folders=0 streams=0 files=3"},
		Built{"one_file_a_folder",
		      sevenZip(Packed,
			       cat({{0x01, 0x04}, PackInfo, CopyFolder, {0x00, 0x05, 0x01}})),
		      "None not-solid plain folders=1 streams=1 files=1"},
		Built{"not_signed", edited(sevenZip(Packed, Solid), 0, '8'),
		      "NotSevenZip not-solid plain folders=0 streams=0 files=0"},
		Built{"major_version_1", edited(sevenZip(Packed, Solid), 6, 1),
		      "NotSevenZip not-solid plain folders=0 streams=0 files=0"},
		Built{"start_header_crc", edited(sevenZip(Packed, Solid), 12, 1),
		      "StartHeaderCrc not-solid plain folders=0 streams=0 files=0"},
		Built{"truncated", truncated(sevenZip(Packed, Solid), 1),
		      "HeaderOutside not-solid plain folders=0 streams=0 files=0"},
		Built{"offset_past_the_end",
		      startEdited(sevenZip(Packed, Solid), 12, ~std::uint64_t{0} - 8, 8),
		      "HeaderOutside not-solid plain folders=0 streams=0 files=0"},
		Built{"header_crc", edited(sevenZip(Packed, Solid), SolidHeader + 4, 0x07),
		      "HeaderCrc not-solid plain folders=0 streams=0 files=0"},
		Built{"header_of_17_mib",
		      startEdited(cat({sevenZip(Packed, Solid), Bytes(std::size_t{17} << 20U)}), 20,
				  std::uint64_t{17} << 20U, 8),
		      "HeaderTooLarge not-solid plain folders=0 streams=0 files=0"},
		Built{"ends_in_a_folder",
		      sevenZip(Packed,
			       cat({{0x01, 0x04}, PackInfo, {0x07, 0x0b, 0x01, 0x00, 0x01}})),
		      "Damaged not-solid plain folders=0 streams=0 files=0"},
		Built{"fewer_files_than_streams",
		      sevenZip(Packed, cat({{0x01, 0x04},
					    PackInfo,
					    CopyFolder,
					    TwoFiles,
					    {0x00, 0x05, 0x01}})),
		      "Damaged solid plain folders=1 streams=2 files=1"},
		Built{"additional_streams", sevenZip({}, {0x01, 0x03, 0x00}),
		      "AdditionalStreams not-solid plain folders=0 streams=0 files=0"},
		Built{"pack_streams_huge",
		      sevenZip({}, cat({{0x01, 0x04, 0x06, 0x00}, Huge, {0x00}})),
		      "Counts not-solid plain folders=0 streams=0 files=0"},
		Built{"folders_huge",
		      sevenZip({}, cat({{0x01, 0x04, 0x07, 0x0b}, Huge, {0x00, 0x00}})),
		      "Counts not-solid plain folders=0 streams=0 files=0"},
		// Files without data are a bit each of a list that says so:
		// 2^40 of them are more than the bytes left.
		Built{"files_huge",
		      sevenZip({}, cat({{0x01, 0x05, 0xff, 0, 0, 0, 0, 0, 1, 0, 0},
					{0x0e, 0x01, 0x00, 0x00, 0x00}})),
		      "Counts not-solid plain folders=0 streams=0 files=1099511627776"},
		Built{"files_in_a_folder_huge",
		      sevenZip(Packed, cat({{0x01, 0x04},
					    PackInfo,
					    CopyFolder,
					    {0x08, 0x0d},
					    Huge,
					    {0x09, 0x00}})),
		      "Counts not-solid plain folders=0 streams=0 files=0"},
		// Eight packed streams whose CRCs, all there, would take 32
		// bytes where 4 are left.
		Built{"crcs_past_the_bytes",
		      sevenZip(Packed, {0x01, 0x04, 0x06, 0x00, 0x08, 0x09, 1, 1, 1, 1,
					1,    1,    1,    1,    0x0a, 0x01, 0, 0, 0, 0}),
		      "Counts not-solid plain folders=0 streams=0 files=0"},
		// Two folders of a file each, the first's CRC given with it:
		// the substreams list the second's alone, whether they count the
		// files of each folder or not.
		Built{"crc_of_a_folder_not_listed_again", sevenZip(Packed, twoFolders({})),
		      "None not-solid plain folders=2 streams=2 files=2"},
		Built{"crc_of_a_folder_not_listed_again_counted",
		      sevenZip(Packed, twoFolders({0x0d, 0x01, 0x01})),
		      "None not-solid plain folders=2 streams=2 files=2"},
		// Of 17 files, 16 sizes of one byte, then a CRC bit for each,
		// which would take 3 bytes where 1 is left.
		Built{"crc_bits_past_the_bytes",
		      sevenZip(Packed, cat({{0x01, 0x04},
					    PackInfo,
					    CopyFolder,
					    {0x08, 0x0d, 17, 0x09},
					    Bytes(16, 0),
					    {0x0a, 0x00, 0xff}})),
		      "Counts not-solid plain folders=0 streams=0 files=0"},
		// Eight packed streams, a CRC for each of the first seven by
		// their bits, which would take 28 bytes where 4 are left.
		Built{"crc_values_past_the_bytes",
		      sevenZip(Packed, {0x01, 0x04, 0x06, 0x00, 0x08, 0x09, 1, 1, 1, 1, 1,
					1,    1,    1,    0x0a, 0x00, 0xfe, 0, 0, 0, 0}),
		      "Counts not-solid plain folders=0 streams=0 files=0"},
		// Two files in a folder, and no size for the first.
		Built{"sizes_missing",
		      sevenZip(Packed, cat({{0x01, 0x04},
					    PackInfo,
					    CopyFolder,
					    {0x08, 0x0d, 0x02, 0x00, 0x00, 0x05, 0x02}})),
		      "Damaged not-solid plain folders=0 streams=0 files=0"}),
	[](const testing::TestParamInfo<Built> &param) { return std::string(param.param.name); });

// An encoded header: the plain one packed as LZMA2 packs what it cannot
// compress, chunks stored as they are, after a coder of the method and
// properties given.
Bytes encoded(const Bytes &plain, const Bytes &coder, std::uint64_t unpackSize, std::uint32_t crc)
{
	Bytes packed = {0x01, static_cast<unsigned char>((plain.size() - 1) >> 8U),
			static_cast<unsigned char>(plain.size() - 1)};
	packed.insert(packed.end(), plain.begin(), plain.end());
	packed.push_back(0x00);
	Bytes size;
	for (std::uint64_t n = unpackSize; n != 0 || size.empty(); n >>= 8U) {
		size.push_back(static_cast<unsigned char>(n));
	}
	// The size in a 7z number of as many bytes as it takes.
	const auto extra = static_cast<unsigned>(size.size());
	Bytes number = {static_cast<unsigned char>(0xff00U >> extra)};
	number.insert(number.end(), size.begin(), size.end());
	const Bytes header = cat(
		{{0x17, 0x06, 0x00, 0x01, 0x09, static_cast<unsigned char>(packed.size()), 0x00},
		 {0x07, 0x0b, 0x01, 0x00, 0x01},
		 coder,
		 {0x0c},
		 number,
		 {0x0a, 0x01},
		 {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8U),
		  static_cast<unsigned char>(crc >> 16U), static_cast<unsigned char>(crc >> 24U)},
		 {0x00, 0x00}});
	return sevenZip(packed, header);
}

const Bytes Lzma2Coder = {0x21, 0x21, 0x01, 0x00};
const Bytes NestedPlain = {0x17, 0x06, 0x00, 0x01, 0x09, 0x01, 0x00, 0x00};

INSTANTIATE_TEST_SUITE_P(
	Encoded, HandBuilt,
	testing::Values(
		Built{"lzma2", encoded(Solid, Lzma2Coder, Solid.size(), crc32(Solid)),
		      "None solid encoded folders=1 streams=2 files=2"},
		Built{"encoded_again",
		      encoded(NestedPlain, Lzma2Coder, NestedPlain.size(), crc32(NestedPlain)),
		      "HeaderNested not-solid encoded folders=0 streams=0 files=0"},
		Built{"decoded_crc", encoded(Solid, Lzma2Coder, Solid.size(), crc32(Solid) ^ 1U),
		      "HeaderUndecodable not-solid encoded folders=0 streams=0 files=0"},
		// A megabyte announced, of a few bytes: what is held is what
		// they decode to.
		Built{"shorter_than_announced", encoded(Solid, Lzma2Coder, 1U << 20U, crc32(Solid)),
		      "HeaderUndecodable not-solid encoded folders=0 streams=0 files=0"},
		Built{"announced_past_16_mib",
		      encoded(Solid, Lzma2Coder, (std::uint64_t{16} << 20U) + 1, crc32(Solid)),
		      "HeaderTooLarge not-solid encoded folders=0 streams=0 files=0"},
		Built{"copy_coder", encoded(Solid, {0x01, 0x00}, Solid.size(), crc32(Solid)),
		      "HeaderCoder not-solid encoded folders=0 streams=0 files=0"},
		Built{"aes_coder",
		      encoded(Solid, {0x24, 0x06, 0xf1, 0x07, 0x01, 0x01, 0x00}, Solid.size(),
			      crc32(Solid)),
		      "EncryptedHeader not-solid encoded folders=0 streams=0 files=0"}),
	[](const testing::TestParamInfo<Built> &param) { return std::string(param.param.name); });

// Archives that 7z makes of the same few files, each with its options.
struct Made {
	const char *name;
	const char *options;
	// What is archived, from the files' folder or, with no member, all
	// of an empty one.
	const char *members;
	const char *layout;
};

void PrintTo(const Made &c, std::ostream *os)
{
	*os << c.name;
}

class SevenZipMade : public testing::TestWithParam<Made> {
protected:
	static void SetUpTestSuite()
	{
		namespace fs = std::filesystem;
#ifdef _WIN32
		// 7z is run through a POSIX shell.
		return;
#endif
		if (std::system("7z i >/dev/null 2>&1") != 0) {
			return;
		}
		std::random_device random;
		for (int i = 0; i < 100 && dir_.empty(); ++i) {
			const fs::path d = fs::temp_directory_path() /
					   ("romtell-sevenzip-" + std::to_string(random()));
			if (fs::create_directory(d)) {
				dir_ = d.string();
			}
		}
		fs::create_directories(fs::path(dir_) / "files" / "sub");
		std::ofstream(fs::path(dir_) / "files" / "a.gb") << "an image, or so it says\n";
		std::ofstream(fs::path(dir_) / "files" / "b.gbc") << "another, another, another\n";
		std::ofstream(fs::path(dir_) / "files" / "sub" / "c.gb") << "c";
		std::ofstream(fs::path(dir_) / "files" / "empty.gb");
		fs::create_directories(fs::path(dir_) / "void");
	}
	static void TearDownTestSuite()
	{
		if (!dir_.empty()) {
			std::filesystem::remove_all(dir_);
		}
	}
	static std::string dir_;
};

std::string SevenZipMade::dir_;

TEST_P(SevenZipMade, Layout)
{
	if (dir_.empty()) {
#ifdef _WIN32
		GTEST_SKIP() << "7z is run through a POSIX shell";
#endif
		GTEST_SKIP() << "7z is missing (Debian's p7zip-full)";
	}
	const Made &c = GetParam();
	const std::string archive = dir_ + "/" + c.name + ".7z";
	const std::string members = *c.members != 0 ? c.members : ".";
	const std::string command = "cd '" + dir_ + (*c.members != 0 ? "/files" : "/void") +
				    "' && 7z a -bd -bso0 -bse0 " + c.options + " '" + archive +
				    "' " + members;
	ASSERT_EQ(std::system(command.c_str()), 0) << command;
	std::ifstream in(archive, std::ios::binary);
	const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	EXPECT_EQ(describe(bytes), c.layout);
}

// Of ".": a.gb, b.gbc, empty.gb, sub and sub/c.gb, three of them with
// data.
INSTANTIATE_TEST_SUITE_P(
	Table, SevenZipMade,
	testing::Values(
		Made{"solid", "-ms=on", ".", "None solid encoded folders=1 streams=3 files=5"},
		Made{"not_solid", "-ms=off", ".",
		     "None not-solid encoded folders=3 streams=3 files=5"},
		Made{"not_solid_plain", "-ms=off -mhc=off", ".",
		     "None not-solid plain folders=3 streams=3 files=5"},
		Made{"one_file", "", "a.gb", "None not-solid plain folders=1 streams=1 files=1"},
		Made{"empty_file", "", "empty.gb",
		     "None not-solid plain folders=0 streams=0 files=1"},
		Made{"nothing", "", "", "None not-solid plain folders=0 streams=0 files=0"},
		Made{"lzma", "-m0=lzma -ms=on", ".",
		     "None solid encoded folders=1 streams=3 files=5"},
		Made{"ppmd", "-m0=ppmd -ms=on", ".",
		     "None solid encoded folders=1 streams=3 files=5"},
		// Stored files each have a folder of their own, solid or not.
		Made{"copy", "-m0=copy -ms=on -mhc=off", ".",
		     "None not-solid plain folders=3 streams=3 files=5"},
		Made{"encrypted_files", "-pseven -mhe=off", ".",
		     "None solid encoded folders=1 streams=3 files=5"},
		Made{"encrypted_header", "-pseven -mhe=on", ".",
		     "EncryptedHeader not-solid encoded folders=0 streams=0 files=0"}),
	[](const testing::TestParamInfo<Made> &param) { return std::string(param.param.name); });

// Each image apart costs a fresh reading of the header: chosen only where
// the headers decoded in all stay within 64 MiB, or within 8 times the
// archive's size, of which a reading in order decodes at least as much.
struct Apart {
	const char *name;
	std::uint64_t headerBytes;
	std::size_t images;
	std::uint64_t archiveSize;
	bool affordable;
};

void PrintTo(const Apart &c, std::ostream *os)
{
	*os << c.name;
}

class ApartCost : public testing::TestWithParam<Apart> {};

TEST_P(ApartCost, Chosen)
{
	const Apart &c = GetParam();
	EXPECT_EQ(scan::apartAffordable(c.headerBytes, c.images, c.archiveSize), c.affordable);
}

constexpr std::uint64_t MiB = std::uint64_t{1} << 20U;

INSTANTIATE_TEST_SUITE_P(
	Table, ApartCost,
	testing::Values(Apart{"small_header", 4096, 120, 10 * MiB, true},
			Apart{"within_the_fixed_budget", 64 * 1024, 1025, 74 * 1024, true},
			Apart{"past_the_fixed_budget", 64 * 1024, 1026, 74 * 1024, false},
			Apart{"big_header_small_archive", 16 * MiB, 2048, 74 * 1024, false},
			Apart{"big_header_big_archive", 16 * MiB, 100, 200 * MiB, true},
			Apart{"one_image", 16 * MiB, 1, 1024, true}),
	[](const testing::TestParamInfo<Apart> &p) { return std::string(p.param.name); });

} // namespace
