// The count of entries that a zip's closing records announce, read from
// bytes alone, and what agrees with it.
#include "archives.h"
#include "scan/zip_directory.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using unit::field;

// A closing record announcing entries, with a comment.
std::string endRecord(std::uint64_t entries, const std::string &comment = "")
{
	return "PK\5\6" + field(0, 4) + field(entries, 2) + field(entries, 2) + field(0, 4) +
	       field(0, 4) + field(comment.size(), 2) + comment;
}

// What comes before the closing record of a zip64 archive: its record at
// offset at, announcing entries, and the locator that points to it.
std::string zip64(std::uint64_t at, std::uint64_t entries)
{
	return "PK\6\6" + field(44, 8) + field(45, 2) + field(45, 2) + field(0, 8) +
	       field(entries, 8) + field(entries, 8) + field(0, 8) + field(0, 8) + "PK\6\7" +
	       field(0, 4) + field(at, 8) + field(1, 4);
}

struct ZipCase {
	const char *name;
	std::string bytes;
	std::size_t entries; // Unknown where none is to be found
	bool wraps;
};

const std::size_t Unknown = scan::ZipCount::Unknown;
const std::string Body(100, 'x');

void PrintTo(const ZipCase &c, std::ostream *os)
{
	*os << c.name;
}

class ZipDirectory : public testing::TestWithParam<ZipCase> {};

TEST_P(ZipDirectory, Count)
{
	const ZipCase &c = GetParam();
	const scan::MemoryBytes bytes(reinterpret_cast<const unsigned char *>(c.bytes.data()),
				      c.bytes.size());
	const scan::ZipCount count = scan::zipEntries(bytes);
	EXPECT_EQ(count.entries, c.entries);
	if (c.entries != Unknown) {
		EXPECT_EQ(count.wraps, c.wraps);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, ZipDirectory,
	testing::Values(
		ZipCase{"Normal", Body + endRecord(3), 3, true},
		ZipCase{"RecordAlone", endRecord(0), 0, true},
		ZipCase{"Comment", Body + endRecord(2, "a comment"), 2, true},
		// The longest comment, and a body beyond what is read of the end.
		ZipCase{"LongestComment",
			std::string(200000, 'x') + endRecord(5, std::string(65535, 'c')), 5, true},
		// The record's own signature in a comment that does not end the file
		// where its length says is not the record.
		ZipCase{"SignatureInComment", Body + endRecord(4, endRecord(9, "z") + "tail"), 4,
			true},
		ZipCase{"Zip64", Body + zip64(100, 70000) + endRecord(0xffff), 70000, false},
		ZipCase{"Zip64NoLocator", Body + endRecord(0xffff), Unknown, false},
		ZipCase{"Zip64RecordPastEnd", Body + zip64(1U << 30U, 7) + endRecord(0xffff),
			Unknown, false},
		ZipCase{"Zip64RecordNotThere", Body + zip64(0, 7) + endRecord(0xffff), Unknown,
			false},
		ZipCase{"NoEndRecord", Body, Unknown, false}, ZipCase{"Empty", "", Unknown, false},
		ZipCase{"RecordCut", Body + endRecord(3).substr(0, 21), Unknown, false},
		// A comment that the file ends within, or that ends before the file.
		ZipCase{"CommentCut", Body + endRecord(3, "abcdef").substr(0, 25), Unknown, false},
		ZipCase{"BytesAfterComment", Body + endRecord(3, "ab") + "z", Unknown, false}),
	[](const testing::TestParamInfo<ZipCase> &p) { return std::string(p.param.name); });

struct AgreeCase {
	std::size_t entries;
	bool wraps;
	std::size_t read;
	bool agrees;
};

// ctest lists each case by what tells it apart.
void PrintTo(const AgreeCase &c, std::ostream *os)
{
	*os << c.entries << (c.wraps ? " wrapping" : "") << ", " << c.read << " read";
}

class ZipAgrees : public testing::TestWithParam<AgreeCase> {};

TEST_P(ZipAgrees, Read)
{
	const AgreeCase &c = GetParam();
	EXPECT_EQ((scan::ZipCount{c.entries, c.wraps}.agrees(c.read)), c.agrees);
}

INSTANTIATE_TEST_SUITE_P(Table, ZipAgrees,
			 testing::Values(AgreeCase{3, true, 3, true}, AgreeCase{3, true, 2, false},
					 AgreeCase{1, true, 65537, true},
					 AgreeCase{1, true, 65536, false},
					 AgreeCase{70000, false, 70000, true},
					 AgreeCase{70000 % 65536, false, 70000, false},
					 AgreeCase{Unknown, false, 12, true},
					 AgreeCase{0, true, 0, true}));

// The stored name of the local header that ends where libarchive's reading
// stands: found by its lengths, a signature within a name passed over, and
// none where no header ends exactly there.
std::string local(const std::string &name, const std::string &extra = "")
{
	return "PK\3\4" + std::string(22, '\0') + field(name.size(), 2) + field(extra.size(), 2) +
	       name + extra;
}

TEST(ZipLocalName, ByLengths)
{
	struct Case {
		const char *name;
		std::string bytes;
		bool found;
		std::string stored;
	};
	const std::string fake = "PK\3\4";
	for (const Case &c : std::vector<Case>{
		     {"Alone", local("caf\xff.gb"), true, "caf\xff.gb"},
		     {"AfterData", Body + local("a.gb", "xx"), true, "a.gb"},
		     {"SignatureInName", local("a" + fake + "b.gb"), true, "a" + fake + "b.gb"},
		     {"EndsElsewhere", local("a.gb") + "z", false, ""},
		     {"Cut", local("a.gb").substr(0, 20), false, ""},
		     {"Empty", "", false, ""},
	     }) {
		SCOPED_TRACE(c.name);
		const scan::MemoryBytes bytes(
			reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size());
		std::string name;
		EXPECT_EQ(scan::zipLocalName(bytes, c.bytes.size(), name), c.found);
		EXPECT_EQ(name, c.stored);
	}
}

} // namespace
