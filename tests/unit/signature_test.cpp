// romtell's test on an image's first bytes, as each path to them applies
// it: a loose file read at its offsets, a stream read from its start, a
// member of a zip and of a tar. One table for all four, so that no path
// can drift from the others on a short image or a bit off.
#include "archives.h"
#include "images.h"
#include "scan/scan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

struct HeadCase {
	const char *name;
	std::size_t size;
	int flip; // the bit flipped, counted from byte 0's lowest; -1: none
	bool gbdk;
};

void PrintTo(const HeadCase &c, std::ostream *os)
{
	*os << c.name;
}

class Signature : public testing::TestWithParam<HeadCase> {
protected:
	static std::string image(const HeadCase &c)
	{
		std::string bytes = romtell::test::gbdkImage(64).substr(0, c.size);
		if (c.flip >= 0) {
			bytes[static_cast<std::size_t>(c.flip / 8)] ^=
				static_cast<char>(1U << static_cast<unsigned>(c.flip % 8));
		}
		return bytes;
	}
	scan::Outcome loose(const std::string &bytes, scan::Kind kind)
	{
		const std::string path = testing::TempDir() + "signature_" + GetParam().name;
		std::ofstream(path, std::ios::binary) << bytes;
		scan::Task task;
		task.kind = kind;
		task.path = path;
		scan::judge(task, scan::Options{});
		std::remove(path.c_str());
		EXPECT_EQ(task.reason, "");
		return task.outcome;
	}
	static scan::Outcome member(const std::string &bytes, const unit::Writer &how)
	{
		const std::string archive = unit::archiveOf(how, {{"x.gb", bytes}});
		scan::Options options;
		options.extensions = {".gb"};
		const auto members = scan::judgeArchiveBytes(
			reinterpret_cast<const unsigned char *>(archive.data()), archive.size(),
			options);
		EXPECT_EQ(members.size(), 1U);
		return members.empty() ? scan::Outcome::Failed : members[0].outcome;
	}
};

TEST_P(Signature, EveryPath)
{
	const HeadCase &c = GetParam();
	const std::string bytes = image(c);
	const scan::Outcome expected = c.gbdk ? scan::Outcome::Gbdk : scan::Outcome::Asm;
	EXPECT_EQ(loose(bytes, scan::Kind::Image), expected) << "loose";
	EXPECT_EQ(loose(bytes, scan::Kind::Stream), expected) << "stream";
	EXPECT_EQ(member(bytes, unit::ZipDeflated), expected) << "zip";
	EXPECT_EQ(member(bytes, unit::Tar), expected) << "tar";
}

INSTANTIATE_TEST_SUITE_P(
	Table, Signature,
	testing::Values(HeadCase{"Empty", 0, -1, false}, HeadCase{"OneByte", 1, -1, false},
			HeadCase{"BeforeSignature", 16, -1, false},
			HeadCase{"SignatureBegun", 17, -1, false},
			HeadCase{"OneByteShort", 31, -1, false}, HeadCase{"Exact", 32, -1, true},
			HeadCase{"OneOver", 33, -1, true}, HeadCase{"Longer", 64, -1, true},
			// Bytes 0 to 15 and past 31 decide nothing.
			HeadCase{"FirstBytesDiffer", 64, 0, true},
			HeadCase{"AfterSignatureDiffers", 64, 32 * 8 + 3, true},
			// Each end of the signature, and its middle, where bit 0
			// meets bit 0.
			HeadCase{"FirstSignatureBit", 32, 16 * 8 + 7, false},
			HeadCase{"LastSignatureBit", 64, 31 * 8 + 7, false},
			HeadCase{"MiddleBitCleared", 64, 23 * 8, false},
			HeadCase{"MiddleBitAdded", 64, 24 * 8 + 1, false}),
	[](const testing::TestParamInfo<HeadCase> &p) { return std::string(p.param.name); });

} // namespace
