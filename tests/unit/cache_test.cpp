// The cache's rules where they are decided: its file's bytes read back as
// they were written and never otherwise, a record trusted only for the same
// file unchanged, and a folder or file that others may touch not used.
#include "scan/cache.h"

#include <gtest/gtest.h>

#include <ostream>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using scan::Judged;
using scan::Outcome;

const std::string Context = std::string(ROMTELL_VERSION) + " verify";

Judged loose(std::uint64_t ino)
{
	Judged j;
	j.key.identity = {2049, ino};
	j.key.size = 32768;
	j.key.modified = {1704164645, 123456789};
	j.key.changed = {1704164646, 987654321};
	j.context = Context;
	j.outcome = Outcome::Gbdk;
	j.sums.known = true;
	j.sums.size = 32768;
	j.sums.crc32 = 0x8c3a1b2fU;
	j.sums.sha1 = "1f0e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c";
	return j;
}

Judged archive(std::uint64_t ino)
{
	Judged j = loose(ino);
	j.archive = true;
	j.outcome = Outcome::Failed;
	j.sums = {};
	j.context = Context + " archive .gb";
	scan::Member a;
	a.name = "d/in.gb";
	a.outcome = Outcome::Asm;
	a.sums = loose(0).sums;
	scan::Member b;
	b.name = std::string("odd\0name\xff.gb", 12);
	b.outcome = Outcome::Gbdk;
	b.warning = "Ignoring malformed pax extended attribute";
	j.members = {a, b};
	return j;
}

void expectSame(const Judged &a, const Judged &b)
{
	EXPECT_TRUE(a.key == b.key);
	EXPECT_EQ(a.context, b.context);
	EXPECT_EQ(a.archive, b.archive);
	EXPECT_EQ(a.outcome, b.outcome);
	EXPECT_EQ(a.reason, b.reason);
	EXPECT_EQ(a.sums.known, b.sums.known);
	EXPECT_EQ(a.sums.size, b.sums.size);
	EXPECT_EQ(a.sums.crc32, b.sums.crc32);
	EXPECT_EQ(a.sums.sha1, b.sums.sha1);
	ASSERT_EQ(a.members.size(), b.members.size());
	for (std::size_t i = 0; i < a.members.size(); ++i) {
		EXPECT_EQ(a.members[i].name, b.members[i].name);
		EXPECT_EQ(a.members[i].outcome, b.members[i].outcome);
		EXPECT_EQ(a.members[i].reason, b.members[i].reason);
		EXPECT_EQ(a.members[i].warning, b.members[i].warning);
		EXPECT_EQ(a.members[i].sums.sha1, b.members[i].sums.sha1);
		EXPECT_EQ(a.members[i].sums.crc32, b.members[i].sums.crc32);
	}
}

std::string readAll(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool decode(const std::string &bytes, std::vector<Judged> &records)
{
	return scan::decodeCache(reinterpret_cast<const unsigned char *>(bytes.data()),
				 bytes.size(), records);
}

TEST(CacheFormat, RoundTrip)
{
	Judged failed = loose(3);
	failed.outcome = Outcome::Asm;
	failed.sums = {};
	failed.reason = "kept as it was";
	const std::vector<Judged> records = {loose(1), archive(2), failed, archive(4)};
	std::vector<Judged> back;
	ASSERT_TRUE(decode(scan::encodeCache(records), back));
	ASSERT_EQ(back.size(), records.size());
	for (std::size_t i = 0; i < records.size(); ++i) {
		expectSame(records[i], back[i]);
	}
	ASSERT_TRUE(decode(scan::encodeCache({}), back));
	EXPECT_TRUE(back.empty());
}

// The CRC-32 at the end made right again, so that what is checked is the
// reader's own bounds, not the checksum that would catch the damage first.
std::string resealed(std::string bytes)
{
	bytes.resize(bytes.size() - 4);
	uLong crc = crc32(0, reinterpret_cast<const Bytef *>(bytes.data()),
			  static_cast<uInt>(bytes.size()));
	for (unsigned i = 0; i < 4; ++i) {
		bytes += static_cast<char>((crc >> (8 * i)) & 0xffU);
	}
	return bytes;
}

void put32(std::string &bytes, std::size_t at, std::uint32_t v)
{
	for (unsigned i = 0; i < 4; ++i) {
		bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xffU);
	}
}

// Offsets in the cache of one archive(): the header (magic 8, version 4,
// count 4, length 8), then the record's length (4), its key (48), its
// context's length.
constexpr std::size_t VersionAt = 8;
constexpr std::size_t CountAt = 12;
constexpr std::size_t LengthAt = 16;
constexpr std::size_t RecordAt = 24;
constexpr std::size_t ContextAt = RecordAt + 4 + 48;

struct Damage {
	const char *name;
	std::function<std::string(std::string)> damage;
};

// ctest lists each case by what tells it apart.
void PrintTo(const Damage &c, std::ostream *os)
{
	*os << c.name;
}

class CacheDamage : public testing::TestWithParam<Damage> {};

TEST_P(CacheDamage, Ignored)
{
	const std::string whole = scan::encodeCache({archive(7)});
	const std::string damaged = GetParam().damage(whole);
	ASSERT_NE(damaged, whole);
	std::vector<Judged> records;
	EXPECT_FALSE(decode(damaged, records));
	EXPECT_TRUE(records.empty());
}

const std::size_t MemberCountAt = ContextAt + 4 + (Context + " archive .gb").size() + 1;

INSTANTIATE_TEST_SUITE_P(
	Each, CacheDamage,
	testing::Values(Damage{"CutAtEnd", [](std::string b) { return b.substr(0, b.size() - 1); }},
			Damage{"CutInHeader", [](std::string b) { return b.substr(0, 10); }},
			Damage{"Empty", [](const std::string &) { return std::string(); }},
			Damage{"ByteFlipped",
			       [](std::string b) {
				       b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x20);
				       return b;
			       }},
			Damage{"Foreign",
			       [](std::string b) {
				       b[0] = 'R';
				       return resealed(b);
			       }},
			Damage{"OtherVersion",
			       [](std::string b) {
				       put32(b, VersionAt, 2);
				       return resealed(b);
			       }},
			Damage{"MoreRecordsThanThere",
			       [](std::string b) {
				       put32(b, CountAt, 2);
				       return resealed(b);
			       }},
			Damage{"HugeRecordCount",
			       [](std::string b) {
				       put32(b, CountAt, 0xffffffffU);
				       return resealed(b);
			       }},
			Damage{"LengthPastEnd",
			       [](std::string b) {
				       put32(b, LengthAt, 0x7fffffffU);
				       return resealed(b);
			       }},
			Damage{"RecordPastEnd",
			       [](std::string b) {
				       put32(b, RecordAt, 0xfffffff0U);
				       return resealed(b);
			       }},
			Damage{"ContextPastRecord",
			       [](std::string b) {
				       put32(b, ContextAt, 0x10000U);
				       return resealed(b);
			       }},
			Damage{"HugeMemberCount",
			       [](std::string b) {
				       put32(b, MemberCountAt, 0xfffffff0U);
				       return resealed(b);
			       }},
			Damage{"UnknownVerdict",
			       [](std::string b) {
				       // The first member's verdict, after its name.
				       b[MemberCountAt + 4 + 4 + 7] = 9;
				       return resealed(b);
			       }},
			Damage{"BytesAfterRecords",
			       [](std::string b) {
				       // Counted in the length, so that only the
				       // records' own count tells them apart.
				       b.insert(b.size() - 4, "x");
				       put32(b, LengthAt,
					     static_cast<std::uint32_t>(b.size() - RecordAt - 4));
				       return resealed(b);
			       }}),
	[](const testing::TestParamInfo<Damage> &p) { return p.param.name; });

TEST(CacheFolder, FromTheEnvironment)
{
	EXPECT_EQ(scan::cacheFolder("/x/cache", "/home/u"), "/x/cache/romtell-scan");
	// A relative XDG_CACHE_HOME is ignored, as XDG would have it.
	EXPECT_EQ(scan::cacheFolder("rel", "/home/u"), "/home/u/.cache/romtell-scan");
	EXPECT_EQ(scan::cacheFolder(nullptr, "/home/u"), "/home/u/.cache/romtell-scan");
	EXPECT_EQ(scan::cacheFolder(nullptr, nullptr), "");
	EXPECT_EQ(scan::cacheFolder("", "rel"), "");
}

// A cache folder in a scratch folder that the case removes.
class CacheStore : public testing::Test {
protected:
	void SetUp() override
	{
		std::string tmpl = (fs::temp_directory_path() / "romtell-cache-XXXXXX").string();
		ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
		root = tmpl;
		folder = (root / "home/.cache/romtell-scan").string();
		file = folder + "/cache";
	}
	void TearDown() override
	{
		std::error_code ignored;
		fs::remove_all(root, ignored);
	}
	// A cache that holds record, written and read back by a new run.
	void written(const Judged &record)
	{
		scan::Cache cache(folder);
		ASSERT_TRUE(cache.usable());
		cache.keep(record);
		ASSERT_TRUE(cache.save());
	}
	fs::path root;
	std::string folder;
	std::string file;
};

TEST_F(CacheStore, PrivateModes)
{
	written(loose(1));
	struct stat st {};
	ASSERT_EQ(stat(folder.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777U, 0700U);
	ASSERT_EQ(stat(file.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777U, 0600U);
	// The folders made on the way are the user's alone too.
	ASSERT_EQ(stat((root / "home/.cache").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777U, 0700U);
}

// Each change that may mean other bytes: the record is not trusted.
TEST_F(CacheStore, TrustedOnlyUnchanged)
{
	const Judged kept = loose(5);
	written(kept);
	struct Change {
		const char *what;
		std::function<void(scan::FileKey &, std::string &)> change;
	};
	const std::vector<Change> changes = {
		{"size", [](scan::FileKey &k, std::string &) { ++k.size; }},
		{"mtime seconds", [](scan::FileKey &k, std::string &) { ++k.modified.seconds; }},
		{"mtime nanoseconds",
		 [](scan::FileKey &k, std::string &) { ++k.modified.nanoseconds; }},
		{"ctime seconds", [](scan::FileKey &k, std::string &) { --k.changed.seconds; }},
		{"ctime nanoseconds",
		 [](scan::FileKey &k, std::string &) { ++k.changed.nanoseconds; }},
		{"device", [](scan::FileKey &k, std::string &) { ++k.identity.dev; }},
		{"inode", [](scan::FileKey &k, std::string &) { ++k.identity.ino; }},
		{"options", [](scan::FileKey &, std::string &c) { c += " archive"; }},
	};
	scan::Cache cache(folder);
	ASSERT_TRUE(cache.usable());
	for (const Change &c : changes) {
		scan::FileKey key = kept.key;
		std::string context = kept.context;
		c.change(key, context);
		Judged found;
		EXPECT_FALSE(cache.find(key, context, found)) << c.what;
	}
	Judged found;
	ASSERT_TRUE(cache.find(kept.key, kept.context, found));
	expectSame(found, kept);
}

// A record found stale is not written again; others' are kept.
TEST_F(CacheStore, StaleDropped)
{
	{
		scan::Cache cache(folder);
		cache.keep(loose(1));
		cache.keep(loose(2));
		ASSERT_TRUE(cache.save());
	}
	{
		scan::Cache cache(folder);
		scan::FileKey changed = loose(1).key;
		++changed.size;
		Judged found;
		EXPECT_FALSE(cache.find(changed, Context, found));
		ASSERT_TRUE(cache.save());
	}
	std::vector<Judged> records;
	ASSERT_TRUE(decode(readAll(file), records));
	ASSERT_EQ(records.size(), 1U);
	EXPECT_EQ(records[0].key.identity.ino, 2U);
}

TEST_F(CacheStore, DamagedRebuilt)
{
	written(loose(1));
	std::string bytes = readAll(file);
	bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
	std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
	testing::internal::CaptureStderr();
	{
		scan::Cache cache(folder);
		EXPECT_TRUE(cache.usable());
		Judged found;
		EXPECT_FALSE(cache.find(loose(1).key, Context, found));
		EXPECT_TRUE(cache.save());
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "romtell-scan: the cache " + file + " is damaged: rebuilt\n");
	std::vector<Judged> records;
	EXPECT_TRUE(decode(readAll(file), records));
}

// Past the bound the file is not read at all: a sparse one costs nothing.
TEST_F(CacheStore, TooLargeNotRead)
{
	written(loose(1));
	ASSERT_EQ(truncate(file.c_str(), static_cast<off_t>(scan::MaxCacheBytes) + 1), 0);
	testing::internal::CaptureStderr();
	{
		scan::Cache cache(folder);
		Judged found;
		EXPECT_FALSE(cache.find(loose(1).key, Context, found));
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "romtell-scan: the cache " + file + " is damaged: rebuilt\n");
}

struct Opening {
	const char *name;
	// What the case does to the cache folder or file; whose path is said.
	std::function<void(const std::string &folder, const std::string &file)> lay;
	bool folderSaid;
};

// ctest lists each case by what tells it apart.
void PrintTo(const Opening &c, std::ostream *os)
{
	*os << c.name;
}

class CacheRefused : public CacheStore, public testing::WithParamInterface<Opening> {};

TEST_P(CacheRefused, NotUsed)
{
	written(loose(1));
	GetParam().lay(folder, file);
	testing::internal::CaptureStderr();
	bool usable = true;
	{
		scan::Cache cache(folder);
		usable = cache.usable();
		Judged found;
		EXPECT_FALSE(cache.find(loose(1).key, Context, found));
		EXPECT_TRUE(cache.save());
	}
	const std::string said = testing::internal::GetCapturedStderr();
	EXPECT_FALSE(usable);
	EXPECT_EQ(said, "romtell-scan: cache " + (GetParam().folderSaid ? folder : file) +
				" is not yours alone: not used\n");
}

INSTANTIATE_TEST_SUITE_P(
	Each, CacheRefused,
	testing::Values(
		Opening{"FolderOpenToGroup",
			[](const std::string &d, const std::string &) { chmod(d.c_str(), 0770); },
			true},
		Opening{"FolderOpenToOthers",
			[](const std::string &d, const std::string &) { chmod(d.c_str(), 0705); },
			true},
		Opening{"FileReadByOthers",
			[](const std::string &, const std::string &f) { chmod(f.c_str(), 0604); },
			false},
		Opening{"FileWrittenByGroup",
			[](const std::string &, const std::string &f) { chmod(f.c_str(), 0620); },
			false},
		// A link, even to a file of the user's own, is not followed.
		Opening{"FileLink",
			[](const std::string &d, const std::string &f) {
				fs::rename(f, d + "/real");
				fs::create_symlink(d + "/real", f);
			},
			false},
		Opening{"FolderLink",
			[](const std::string &d, const std::string &) {
				fs::rename(d, d + "-real");
				fs::create_directory_symlink(d + "-real", d);
			},
			true}),
	[](const testing::TestParamInfo<Opening> &p) { return p.param.name; });

// Another user's folder or file, however private, is not the user's: as
// root, given to nobody.
TEST_F(CacheStore, OthersNotUsed)
{
	if (geteuid() != 0) {
		GTEST_SKIP() << "needs root, to give a file to another user";
	}
	for (const bool isFolder : {true, false}) {
		written(loose(1));
		const std::string &path = isFolder ? folder : file;
		ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
		testing::internal::CaptureStderr();
		{
			scan::Cache cache(folder);
			EXPECT_FALSE(cache.usable());
		}
		EXPECT_EQ(testing::internal::GetCapturedStderr(),
			  "romtell-scan: cache " + path + " is not yours alone: not used\n");
		ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
	}
}

TEST(CacheContext, WhatJudgingDependsOn)
{
	scan::Options plain;
	plain.extensions = {".gb"};
	scan::Options verified = plain;
	verified.verify = true;
	scan::Options wider = plain;
	wider.extensions = {".gb", ".bin"};
	scan::Task image;
	scan::Task zip;
	zip.kind = scan::Kind::Archive;
	EXPECT_NE(scan::judgingContext(image, plain), scan::judgingContext(image, verified));
	EXPECT_NE(scan::judgingContext(image, plain), scan::judgingContext(zip, plain));
	EXPECT_NE(scan::judgingContext(zip, plain), scan::judgingContext(zip, wider));
	// A loose image's verdict does not depend on the names of others.
	EXPECT_EQ(scan::judgingContext(image, plain), scan::judgingContext(image, wider));
}

} // namespace
