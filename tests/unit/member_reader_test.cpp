// libarchive's returns, as the member reader takes each: a reader that
// answers from a script, one return a call, and libarchive's own header
// calls made again on ARCHIVE_RETRY.
#include "archives.h"
#include "images.h"
#include "scan/member_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Result = scan::MemberRead::Result;

// A return of archive_read_data: bytes given (from the image, in order),
// or a code, with the words archive_error_string would give for it.
struct Say {
	la_ssize_t n;
	const char *text = "";
};

struct ReadCase {
	const char *name;
	std::vector<Say> script;
	bool whole;
	Result result;
	std::size_t reached;
	const char *reason;
	const char *warning;
};

std::vector<Say> times(int n, Say say)
{
	return std::vector<Say>(static_cast<std::size_t>(n), say);
}

std::vector<Say> operator+(std::vector<Say> a, const std::vector<Say> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

const Say Warn{ARCHIVE_WARN, "odd"};
const Say Retry{ARCHIVE_RETRY, "again"};
const Say End{0};

void PrintTo(const ReadCase &c, std::ostream *os)
{
	*os << c.name;
}

class Ladder : public testing::TestWithParam<ReadCase> {};

TEST_P(Ladder, Read)
{
	const ReadCase &c = GetParam();
	const std::string image = romtell::test::gbdkImage(64);
	std::size_t next = 0;
	std::size_t given = 0;
	const char *said = "";
	scan::DataReader reader;
	reader.read = [&](void *to, std::size_t size) -> la_ssize_t {
		// A script run out reads as the member's end, and says so.
		if (next == c.script.size()) {
			ADD_FAILURE() << "read past the script";
			return 0;
		}
		const Say say = c.script[next++];
		said = say.text;
		if (say.n <= 0) {
			return say.n;
		}
		const std::size_t n = std::min(static_cast<std::size_t>(say.n), size);
		image.copy(static_cast<char *>(to), n, given % image.size());
		given += n;
		return static_cast<la_ssize_t>(n);
	};
	reader.error = [&] { return std::string(said); };
	const scan::MemberRead read = scan::readMemberData(reader, c.whole);
	EXPECT_EQ(read.result, c.result);
	EXPECT_EQ(read.reached, c.reached);
	EXPECT_EQ(read.reason, c.reason);
	EXPECT_EQ(read.warning, c.warning);
	EXPECT_EQ(read.sums.known, c.whole && c.result == Result::Read);
	EXPECT_EQ(next, c.script.size()) << "the script not read to its end";
}

INSTANTIATE_TEST_SUITE_P(
	Table, Ladder,
	testing::Values(
		ReadCase{"Whole", {{32}}, false, Result::Read, 32, "", ""},
		ReadCase{"ShortThenEnd", {{10}, End}, false, Result::Read, 10, "", ""},
		ReadCase{"InPieces", {{1}, {15}, {16}}, false, Result::Read, 32, "", ""},
		// ARCHIVE_WARN: said, and the reading goes on, on either path.
		ReadCase{"WarnGoesOn", {Warn, {32}}, false, Result::Read, 32, "", "odd"},
		ReadCase{"WarnGoesOnWhole", {Warn, {64}, End}, true, Result::Read, 32, "", "odd"},
		// A CRC mismatch is damage only where the member is read whole;
		// read for its head, the verdict stands and the warning is said.
		ReadCase{"CrcWarnOnHead",
			 {{20}, {ARCHIVE_WARN, "ZIP bad CRC: 0x1 should be 0x2"}, End},
			 false,
			 Result::Read,
			 20,
			 "",
			 "ZIP bad CRC: 0x1 should be 0x2"},
		ReadCase{"CrcWarnWhole",
			 {{64}, {ARCHIVE_WARN, "7-Zip bad CRC: 0x1 should be 0x2"}, End},
			 true,
			 Result::Failed,
			 32,
			 "damaged: CRC mismatch",
			 ""},
		ReadCase{"CrcFailedWhole",
			 {{ARCHIVE_FAILED, "bad CRC"}},
			 true,
			 Result::Failed,
			 0,
			 "damaged: CRC mismatch",
			 ""},
		// ARCHIVE_RETRY: made again, sixteen times in a row at most.
		ReadCase{"RetryThenRead", times(15, Retry) + std::vector<Say>{{32}}, false,
			 Result::Read, 32, "", ""},
		ReadCase{"RetryForEver", times(16, Retry), false, Result::Fatal, 0, "again", ""},
		ReadCase{"RetriesApart",
			 times(15, Retry) + std::vector<Say>{{1}} + times(15, Retry) +
				 std::vector<Say>{{31}},
			 false, Result::Read, 32, "", ""},
		// A warning that gives no byte, again and again, ends it as well.
		ReadCase{"WarnForEver", times(16, Warn), false, Result::Fatal, 0, "odd", "odd"},
		// ARCHIVE_FAILED loses the member, ARCHIVE_FATAL the reading.
		ReadCase{"Failed",
			 {{5}, {ARCHIVE_FAILED, "lost"}},
			 false,
			 Result::Failed,
			 5,
			 "lost",
			 ""},
		ReadCase{"Fatal",
			 {{5}, {ARCHIVE_FATAL, "ended"}},
			 false,
			 Result::Fatal,
			 5,
			 "ended",
			 ""},
		ReadCase{"FatalWhole",
			 {{40}, {ARCHIVE_FATAL, "ended"}},
			 true,
			 Result::Fatal,
			 32,
			 "ended",
			 ""}),
	[](const testing::TestParamInfo<ReadCase> &p) { return std::string(p.param.name); });

// libarchive's own reading of a zip, over a source that gives a few bytes a
// read and then ends, or fails, within the member's data: short reads are
// not its end, and an end or a failure before it ends the reading.
struct Served {
	std::string bytes;
	std::size_t limit;
	bool fails;
	std::size_t at = 0;
};

la_ssize_t serve(archive *a, void *data, const void **buffer)
{
	auto *s = static_cast<Served *>(data);
	if (s->at >= s->limit) {
		if (s->fails) {
			archive_set_error(a, EIO, "the source failed");
			return ARCHIVE_FATAL;
		}
		return 0;
	}
	const std::size_t n = std::min<std::size_t>(7, s->limit - s->at);
	*buffer = s->bytes.data() + s->at;
	s->at += n;
	return static_cast<la_ssize_t>(n);
}

struct SourceCase {
	const char *name;
	std::size_t past; // bytes of the member's data served, or all
	bool fails;
	Result result;
};

void PrintTo(const SourceCase &c, std::ostream *os)
{
	*os << c.name;
}

class FromSource : public testing::TestWithParam<SourceCase> {};

TEST_P(FromSource, Read)
{
	const SourceCase &c = GetParam();
	const std::string zip =
		unit::archiveOf(unit::ZipStored, {{"a.gb", romtell::test::gbdkImage()}});
	Served served{zip, std::min(zip.size(), unit::zipData(zip, "a.gb") + c.past), c.fails};
	archive *a = archive_read_new();
	archive_read_support_format_zip(a);
	ASSERT_EQ(archive_read_open(a, &served, nullptr, serve, nullptr), ARCHIVE_OK);
	archive_entry *entry = nullptr;
	ASSERT_EQ(scan::nextHeader(a, &entry), ARCHIVE_OK);
	const scan::MemberRead read = scan::readMemberData(a, false);
	EXPECT_EQ(read.result, c.result) << read.reason;
	if (c.result == Result::Read) {
		EXPECT_EQ(scan::verdict(read.head, read.reached), scan::Outcome::Gbdk);
	} else {
		EXPECT_NE(read.reason, "");
	}
	archive_read_free(a);
}

INSTANTIATE_TEST_SUITE_P(
	Table, FromSource,
	testing::Values(SourceCase{"InPieces", std::string::npos / 2, false, Result::Read},
			SourceCase{"HeadThenEnd", 300, false, Result::Read},
			SourceCase{"EndsInHead", 10, false, Result::Fatal},
			SourceCase{"FailsInHead", 10, true, Result::Fatal}),
	[](const testing::TestParamInfo<SourceCase> &p) { return std::string(p.param.name); });

TEST(Retried, Bounded)
{
	for (const int retries : {0, 1, 15, 16, 100}) {
		int calls = 0;
		const int r = scan::retried(
			[&] { return calls++ < retries ? ARCHIVE_RETRY : ARCHIVE_FAILED; });
		SCOPED_TRACE(retries);
		EXPECT_EQ(r, retries < 16 ? ARCHIVE_FAILED : ARCHIVE_FATAL);
		EXPECT_EQ(calls, std::min(retries + 1, 16));
	}
}

} // namespace
