// romtell-scan on Windows, where its own code meets the system: names in
// UTF-16, paths past 260 characters, reparse points, renames that must not
// replace, and a copy killed half way.
#include "archives.h"
#include "images.h"
#include "run.h"
#include "scratch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using romtell::test::gbdkImage;
using romtell::test::longForm;
using romtell::test::makeFolders;
using romtell::test::Outcome;
using romtell::test::put;
using romtell::test::readFile;
using romtell::test::utf8Path;
using romtell::test::writeArchive;

namespace {

const std::string Gbdk = gbdkImage();
const std::string Asm = romtell::test::image(false);

std::string get(const fs::path &path)
{
	const HANDLE h = CreateFileW(longForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
				     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		return "<missing>";
	std::string bytes;
	char block[65536];
	DWORD got = 0;
	while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0)
		bytes.append(block, got);
	CloseHandle(h);
	return bytes;
}

// romtell's line, ended as on Windows.
std::string line(const std::string &name, bool gbdk)
{
	return romtell::test::textMode(romtell::test::line(name, gbdk));
}

// Names in UTF-8, stored: the names are what counts.
const romtell::test::Writer SevenZip{
	romtell::test::sevenZipFormat, {}, "7zip:compression=store", "", false, true};

class ScanWindows : public testing::Test {
protected:
	void SetUp() override
	{
		scratch.emplace("romtell-scan-win-");
	}

	void TearDown() override
	{
		scratch.reset();
	}

	static Outcome scan(const std::vector<std::string> &args)
	{
		return romtell::test::scan(args);
	}

	std::optional<romtell::test::Scratch> scratch;
};

// Names outside ASCII, in a folder and inside a zip and a 7z, come out as
// UTF-8, lines ended as romtell ends them on Windows.
TEST_F(ScanWindows, NamesOutsideAscii)
{
	const std::string folder = "f\xC3\xBCr";                 // für
	const std::string image = "\xE6\x97\xA5\xE6\x9C\xAC.gb"; // 日本.gb
	const std::string member = "\xCE\xA9/\xC3\xBC"
				   "ber.gb"; // Ω/über.gb
	makeFolders(utf8Path(folder));
	put(utf8Path(folder + "/" + image), Gbdk);
	writeArchive("a.zip", romtell::test::ZipUtf8, {{member, Asm}});
	writeArchive("b.7z", SevenZip, {{member, Gbdk}});
	const Outcome o = scan({"."});
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, line("./a.zip/" + member, false) + line("./b.7z/" + member, true) +
				 line("./" + folder + "/" + image, true));
	EXPECT_EQ(o.status, 0);

	const Outcome json = scan({"--json", "b.7z"});
	ASSERT_EQ(json.status, 0) << json.err;
	const Json record = Json::parse(json.out);
	EXPECT_EQ(record.at("member"), member);
	EXPECT_FALSE(record.contains("member_base64"));
}

// A PATH past 260 characters, given whole, is walked and its image judged.
TEST_F(ScanWindows, PathPastMaxPath)
{
	fs::path deep = scratch->path();
	while (deep.native().size() < 300)
		deep /= std::string(50, 'd');
	makeFolders(deep);
	put(deep / "deep.gb", Gbdk);
	const std::string path = deep.string();
	ASSERT_GT(path.size(), 260U);
	const Outcome o = scan({path});
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, line(path + "/deep.gb", true));
	EXPECT_EQ(o.status, 0);
}

// A junction, and a symbolic link where one can be made, lead nowhere
// without -L; with it, the folder behind is walked.
TEST_F(ScanWindows, ReparsePointsNotFollowed)
{
	makeFolders("target");
	put("target/t.gb", Gbdk);
	makeFolders("walked");
	put("walked/w.gb", Asm);

	// A junction: a mount point reparse point on an empty folder.
	makeFolders("walked/junction");
	const std::wstring target = L"\\??\\" + fs::absolute("target").make_preferred().wstring();
	std::vector<char> buffer(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) +
				 (target.size() + 2) * sizeof(wchar_t));
	auto *p = buffer.data();
	const auto put16 = [&p](WORD v) {
		std::memcpy(p, &v, sizeof v);
		p += sizeof v;
	};
	const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
	std::memcpy(p, &tag, sizeof tag);
	p += sizeof tag;
	const auto bytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
	put16(static_cast<WORD>(buffer.size() - 8)); // ReparseDataLength
	put16(0);
	put16(0);                            // SubstituteNameOffset
	put16(bytes);                        // SubstituteNameLength
	put16(static_cast<WORD>(bytes + 2)); // PrintNameOffset
	put16(0);                            // PrintNameLength
	std::memcpy(p, target.c_str(), bytes + 2);
	const HANDLE folder =
		CreateFileW(L"walked\\junction", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
			    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
	ASSERT_NE(folder, INVALID_HANDLE_VALUE);
	DWORD returned = 0;
	const BOOL junction =
		DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
				static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
	CloseHandle(folder);
	if (!junction || !fs::exists("walked/junction/t.gb"))
		GTEST_SKIP() << "no junction can be made here";

	const Outcome plain = scan({"walked"});
	EXPECT_EQ(plain.err, "");
	EXPECT_EQ(plain.out, line("walked/w.gb", false));
	EXPECT_EQ(plain.status, 0);

	const Outcome followed = scan({"-L", "walked"});
	EXPECT_EQ(followed.err, "");
	EXPECT_EQ(followed.out, line("walked/junction/t.gb", true) + line("walked/w.gb", false));
	EXPECT_EQ(followed.status, 0);
}

// A move never replaces a file already at the destination, whatever its
// name's case: both stay, and the run says why.
TEST_F(ScanWindows, SortNeverOverwrites)
{
	makeFolders("roms");
	put("roms/a.gb", Gbdk);
	put("roms/b.gb", Gbdk);
	makeFolders("out/GBDK");
	put("out/GBDK/a.gb", "someone else's");
	put("out/GBDK/B.GB", "another");
	for (const char *sort : {"--move-to", "--copy-to"}) {
		const Outcome o = scan({sort, "out", "roms"});
		EXPECT_EQ(o.status, 1) << sort;
		EXPECT_NE(o.err.find("out/GBDK/a.gb is taken"), std::string::npos) << o.err;
		EXPECT_NE(o.err.find("out/GBDK/b.gb is taken"), std::string::npos) << o.err;
		EXPECT_EQ(get("roms/a.gb"), Gbdk);
		EXPECT_EQ(get("roms/b.gb"), Gbdk);
		EXPECT_EQ(get("out/GBDK/a.gb"), "someone else's");
		EXPECT_EQ(get("out/GBDK/B.GB"), "another");
	}
	// Where the name is free, the image goes, and nothing is left of the
	// copy's temporaries.
	fs::remove("out/GBDK/a.gb");
	const Outcome moved = scan({"--move-to", "out", "roms"});
	EXPECT_EQ(get("out/GBDK/a.gb"), Gbdk);
	EXPECT_FALSE(fs::exists("roms/a.gb"));
	EXPECT_FALSE(fs::exists("out/.romtell-scan"));
	EXPECT_EQ(moved.status, 1) << moved.err;
}

// A run started in the background, that a case may kill.
class Background {
public:
	explicit Background(const std::string &args)
	{
		std::string commandLine = "\"" + romtell::test::scanProgramPath() + "\" " + args;
		STARTUPINFOA si{};
		si.cb = sizeof si;
		started = CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
					 nullptr, nullptr, &si, &process) != 0;
	}
	~Background()
	{
		if (started) {
			kill();
			CloseHandle(process.hProcess);
			CloseHandle(process.hThread);
		}
	}
	Background(const Background &) = delete;
	Background &operator=(const Background &) = delete;

	// Whether it has begun a copy into dir (a file in it, wherever),
	// waited for 20 s at the most.
	bool copying(const fs::path &dir)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < deadline &&
		       WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
			std::error_code ignored;
			for (auto it = fs::recursive_directory_iterator(dir, ignored);
			     it != fs::recursive_directory_iterator(); it.increment(ignored))
				if (it->is_regular_file(ignored) && it->file_size(ignored) > 0)
					return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return false;
	}
	void kill()
	{
		TerminateProcess(process.hProcess, 137);
		WaitForSingleObject(process.hProcess, INFINITE);
	}

	bool started = false;

private:
	PROCESS_INFORMATION process{};
};

// A large image, whose copy takes long enough to be caught at.
std::string bigImage()
{
	std::string big = Gbdk;
	big.resize(std::size_t{256} << 20, 'x');
	return big;
}

// While a run copies into DIR, a second run into it is refused, and
// another program may not open DIR itself for writing.
TEST_F(ScanWindows, SortLocksDir)
{
	makeFolders("roms");
	put("roms/big.gb", bigImage());
	makeFolders("more");
	put("more/a.gb", Gbdk);
	Background first("--no-progress --copy-to out roms");
	ASSERT_TRUE(first.started);
	ASSERT_TRUE(first.copying("out")) << "the copy was never seen under way";
	const Outcome o = scan({"--copy-to", "out", "more"});
	const HANDLE held =
		CreateFileW(L"out", FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
			    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
	const DWORD why = GetLastError();
	if (held != INVALID_HANDLE_VALUE)
		CloseHandle(held);
	first.kill();
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, "romtell-scan: out: another romtell-scan is sorting into it\r\n");
	EXPECT_EQ(o.status, 2);
	EXPECT_FALSE(fs::exists("out/GBDK/a.gb"));
	EXPECT_EQ(held, INVALID_HANDLE_VALUE);
	EXPECT_EQ(why, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// Killed while it copies a large image, the run leaves the source whole
// and no partial file under its name; the next run finishes the copy and
// clears what the first left.
TEST_F(ScanWindows, CopyKilledLeavesSourceWhole)
{
	const std::string big = bigImage();
	makeFolders("roms");
	put("roms/big.gb", big);
	{
		Background killed("--no-progress --copy-to out roms");
		ASSERT_TRUE(killed.started);
		ASSERT_TRUE(killed.copying("out")) << "the copy was never seen under way";
	}
	EXPECT_TRUE(get("roms/big.gb") == big) << "the source is not whole";
	const std::string there = get("out/GBDK/big.gb");
	EXPECT_TRUE(there == "<missing>" || there == big) << "a partial copy under its name";

	const Outcome again = scan({"--copy-to", "out", "roms"});
	EXPECT_EQ(again.status, 0) << again.err;
	EXPECT_TRUE(get("out/GBDK/big.gb") == big) << "the copy is not whole";
	EXPECT_FALSE(fs::exists("out/.romtell-scan"));
}

} // namespace
