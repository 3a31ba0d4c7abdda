// romtell-scan --move-to and --copy-to: where each image goes, what stays, and
// that no image is ever lost, whatever stops the run: a full or read-only
// destination, SIGINT, or SIGKILL at any system call of a move or copy.
// Cases across file systems mount a small tmpfs in a mount namespace of the
// suite's own, so that it goes with the process however the case ends.
#include "archives.h"
#include "images.h"
#include "needs.h"
#include "run.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using romtell::test::archiveOf;
using romtell::test::failure;
using romtell::test::image;
using romtell::test::line;
using romtell::test::onPath;
using romtell::test::Outcome;
using romtell::test::readFile;
using romtell::test::straced;
using romtell::test::whyNoStrace;
using romtell::test::ZipEncrypted;

namespace {

const std::string G = image(true);
const std::string G2 = image(true, 512, 1);
const std::string A = image(false);
const std::string A2 = image(false, 700, 2);

// Every file the cases make has this mode and time, so that a copy that
// dropped either shows it.
constexpr mode_t Mode = 0604;
constexpr std::time_t Mtime = 1234567890;

// An entry of the expected state that is a symbolic link, not a file.
const std::string LinkTag = std::string("\x01symlink:");

// A file stamped with the mode and time that every case gives, or a link.
void put(const fs::path &path, const std::string &bytes)
{
	if (bytes.compare(0, LinkTag.size(), LinkTag) == 0) {
		fs::create_directories(path.parent_path());
		fs::create_symlink(bytes.substr(LinkTag.size()), path);
		return;
	}
	romtell::test::put(path, bytes);
	const std::array<timespec, 2> times = {timespec{Mtime, 0}, timespec{Mtime, 0}};
	if (chmod(path.c_str(), Mode) != 0 ||
	    utimensat(AT_FDCWD, path.c_str(), times.data(), 0) != 0)
		throw std::runtime_error("cannot stamp " + path.string());
}

using Files = std::map<std::string, std::string>;

// What lies under the folders at roots: files by their bytes, links by
// their targets, and with folders, folders too.
Files snapshot(bool folders = false, const std::vector<std::string> &roots = {"roms", "out"})
{
	Files seen;
	for (const auto &root : roots) {
		std::error_code ec;
		for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
		     it.increment(ec)) {
			const fs::path &p = it->path();
			if (it->is_symlink())
				seen[p.string()] = LinkTag + fs::read_symlink(p).string();
			else if (!it->is_directory())
				seen[p.string()] = readFile(p.string());
			else if (folders)
				seen[p.string() + "/"] = "";
		}
	}
	return seen;
}

std::string show(const Files &files)
{
	std::string s;
	for (const auto &[path, bytes] : files)
		s += "  " + path + " (" + std::to_string(bytes.size()) + " bytes)\n";
	return s;
}

// Files whose mode or modification time is not the one every case gives.
std::string unstamped()
{
	std::string bad;
	for (const auto &[path, bytes] : snapshot()) {
		struct stat st {};
		if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
		    ((st.st_mode & 07777) != Mode || st.st_mtim.tv_sec != Mtime ||
		     st.st_mtim.tv_nsec != 0))
			bad += " " + path;
	}
	return bad;
}

// Copies are written in a folder of their own in DIR until they are whole.
bool isTemporary(const std::string &path)
{
	return fs::path(path).parent_path().filename() == ".romtell-scan";
}

// A mount namespace for the whole suite, made once: the mounts that cases
// make there are seen by no other process, and vanish with the suite.
// Returns why there is none, or an empty string.
const std::string &privateMounts()
{
	static const std::string why = [] {
		if (geteuid() != 0)
			return std::string("needs root to mount a tmpfs");
		if (unshare(CLONE_NEWNS) != 0)
			return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
		if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			return std::string("mount --make-rprivate /: ") + std::strerror(errno);
		return std::string();
	}();
	return why;
}

// ---- The fixture ------------------------------------------------------------

// A scratch folder in the build tree, so on the file system of the build;
// out/ in it is either a folder there or a tmpfs mounted for the case.
class Sorting : public testing::Test {
protected:
	void SetUp() override
	{
		scratch.emplace("romtell-sort-test-", false, fs::current_path());
		fs::create_directory("out");
	}

	void TearDown() override
	{
		if (mounted)
			umount2((scratch->path() / "out").c_str(), MNT_DETACH);
		scratch.reset();
	}

	// out/ becomes a tmpfs of that size; why not, or an empty string.
	std::string otherFileSystem(const std::string &size = "4m")
	{
		if (!privateMounts().empty())
			return privateMounts();
		if (mount("none", "out", "tmpfs", 0, ("size=" + size + ",mode=0755").c_str()) != 0)
			return std::string("mount -t tmpfs: ") + std::strerror(errno);
		mounted = true;
		return "";
	}

	void readOnly()
	{
		ASSERT_EQ(mount("none", "out", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
			<< std::strerror(errno);
	}

	static Outcome scan(const std::vector<std::string> &args,
			    const std::vector<std::string> &before = {})
	{
		return romtell::test::scan(args, {}, before);
	}

	std::optional<romtell::test::Scratch> scratch;
	bool mounted = false;
};

// ---- The table ----------------------------------------------------------------

struct SortCase {
	std::string name;
	Files before; // path -> bytes, or LinkTag + target
	std::vector<std::string> args;
	std::string out;
	std::string err;
	int status;
	Files after;
	// What --dry-run writes on standard output where it is not what
	// dryRunOf() makes of out: the paths, which stay the old ones.
	std::string dryOut = "";
	// The summary that ends every sort, on standard error after err, its
	// time apart; none where the run is refused.
	std::string summary = "";
	// What --dry-run says on standard error before its summary where it is
	// not what dryRunOf() makes of err: the folders it would remove.
	std::string dryErr = "";
};

// What a dry run says where the real run says text: each record that it
// would do so. Each word is replaced once, the first that fits at each
// place, so that no replacement is taken for another's word.
std::string dryRunOf(const std::string &text, bool moving)
{
	const std::vector<std::pair<std::string, std::string>> words = {
		{" -> already in place at ", " -> would be already in place at "},
		{"\"placed\":", "\"would_be\":"},
		{" -> ", moving ? " -> would move to " : " -> would copy to "},
		{"not moved: ", "would not move: "},
		{"not copied: ", "would not copy: "},
		{": left where it is", ": would be left where it is"},
		{"\"moved_to", "\"would_move_to"},
		{"\"copied_to", "\"would_copy_to"},
		{"\"left\":", "\"would_stay\":"},
		{" copied", " to copy"},
		{" moved", " to move"},
		{" left;", " to leave;"},
		{" left,", " to leave,"},
		{" removed,", " to remove,"},
	};
	std::string out;
	for (std::size_t at = 0; at < text.size();) {
		const auto word = std::find_if(words.begin(), words.end(), [&](const auto &w) {
			return text.compare(at, w.first.size(), w.first) == 0;
		});
		if (word == words.end()) {
			out += text[at++];
		} else {
			out += word->second;
			at += word->first.size();
		}
	}
	return out;
}

// The summary's time, which no two runs share, made the same.
std::string timeless(const std::string &err)
{
	return std::regex_replace(err, std::regex(", in [0-9]+\\.[0-9] s\n$"), ", in T s\n");
}

std::string summaryLine(const std::string &summary)
{
	return summary.empty() ? "" : "romtell-scan: " + summary + ", in T s\n";
}

// Standard error but the summary that ends every sort, which must be there.
std::string notesOf(const std::string &err)
{
	static const std::regex summary(
		"romtell-scan: [0-9]+ images: [^\n]*, in [0-9]+\\.[0-9] s\n$");
	std::smatch found;
	if (!std::regex_search(err, found, summary))
		return err + "(no summary)";
	return err.substr(0, static_cast<std::size_t>(found.position(0)));
}

void PrintTo(const SortCase &c, std::ostream *os)
{
	*os << c.name;
}

const std::string Dest = "out/sorted";

// The line of an image whose destination held it already.
std::string already(const std::string &name, bool gbdk, const std::string &to)
{
	std::string text = line(name, gbdk);
	text.insert(text.size() - 1, " -> already in place at " + to);
	return text;
}

std::vector<SortCase> sortCases()
{
	const std::string one = archiveOf({{"d/x.gb", G}, {"readme.txt", "text"}});
	const std::string two = archiveOf({{"a.gb", G}, {"b.gb", A}});
	const std::string none = archiveOf({{"readme.txt", "text"}});
	const std::string locked = archiveOf({{"s.gb", G}}, ZipEncrypted);
	const std::string nl = "roms/new\nline.gb";
	const std::string bad = "roms/bad\xff\xfe.gb";
	const std::string badShown = "roms/bad\xEF\xBF\xBD\xEF\xBF\xBD.gb";
	// Every name in DIR taken, by another image, a folder, a dangling link
	// and a link to another image: nothing moves.
	const Files taken = {{"roms/g.gb", G},
			     {"roms/h.gb", G2},
			     {"roms/k.gb", A},
			     {"roms/m.gb", A2},
			     {Dest + "/GBDK/g.gb", G2},
			     {Dest + "/GBDK/h.gb/keep", "x"},
			     {Dest + "/ASM/k.gb", LinkTag + "nowhere"},
			     {Dest + "/ASM/m.gb", LinkTag + "../GBDK/g.gb"}};
	std::vector<SortCase> cases = {
		{"Move",
		 {{"roms/a/b.gb", G}, {"roms/c.GBC", A}, {"roms/notes.txt", "x"}},
		 {"--move-to", Dest, "roms"},
		 line("roms/a/b.gb", true, Dest + "/GBDK/a/b.gb") +
			 line("roms/c.GBC", false, Dest + "/ASM/c.GBC"),
		 "",
		 0,
		 {{Dest + "/GBDK/a/b.gb", G}, {Dest + "/ASM/c.GBC", A}, {"roms/notes.txt", "x"}}},
		{"Copy",
		 {{"roms/a/b.gb", G}, {"roms/c.gb", A}},
		 {"--copy-to", Dest, "roms"},
		 line("roms/a/b.gb", true, Dest + "/GBDK/a/b.gb") +
			 line("roms/c.gb", false, Dest + "/ASM/c.gb"),
		 "",
		 0,
		 {{"roms/a/b.gb", G},
		  {"roms/c.gb", A},
		  {Dest + "/GBDK/a/b.gb", G},
		  {Dest + "/ASM/c.gb", A}}},
		{"FileAsPathGoesByItsBaseName",
		 {{"roms/a/b.gb", G}},
		 {"--move-to", Dest, "roms/a/b.gb"},
		 line("roms/a/b.gb", true, Dest + "/GBDK/b.gb"),
		 "",
		 0,
		 {{Dest + "/GBDK/b.gb", G}}},
		{"OnlyLimitsTheSort",
		 {{"roms/g.gb", G}, {"roms/k.gb", A}},
		 {"--only", "gbdk", "--move-to", Dest, "roms"},
		 line("roms/g.gb", true, Dest + "/GBDK/g.gb"),
		 "",
		 0,
		 {{Dest + "/GBDK/g.gb", G}, {"roms/k.gb", A}}},
		{"TakenIsNeverReplaced",
		 taken,
		 {"--move-to", Dest, "roms"},
		 line("roms/g.gb", true) + line("roms/h.gb", true) + line("roms/k.gb", false) +
			 line("roms/m.gb", false),
		 failure("roms/g.gb", "not moved: " + Dest + "/GBDK/g.gb is taken") +
			 failure("roms/h.gb", "not moved: " + Dest + "/GBDK/h.gb is taken") +
			 failure("roms/k.gb", "not moved: " + Dest + "/ASM/k.gb is taken") +
			 failure("roms/m.gb", "not moved: " + Dest + "/ASM/m.gb is taken"),
		 1,
		 taken},
		{"TakenCopy",
		 {{"roms/g.gb", G}, {Dest + "/GBDK/g.gb", G2}},
		 {"--copy-to", Dest, "roms"},
		 line("roms/g.gb", true),
		 failure("roms/g.gb", "not copied: " + Dest + "/GBDK/g.gb is taken"),
		 1,
		 {{"roms/g.gb", G}, {Dest + "/GBDK/g.gb", G2}}},
		{"SameBytesIsDone",
		 {{"roms/g.gb", G}, {"roms/k.gb", A}, {Dest + "/GBDK/g.gb", G}},
		 {"--move-to", Dest, "roms"},
		 already("roms/g.gb", true, Dest + "/GBDK/g.gb") +
			 line("roms/k.gb", false, Dest + "/ASM/k.gb"),
		 "",
		 0,
		 {{Dest + "/GBDK/g.gb", G}, {Dest + "/ASM/k.gb", A}}},
		{"SameBytesCopy",
		 {{"roms/g.gb", G}, {Dest + "/GBDK/g.gb", G}},
		 {"--copy-to", Dest, "roms"},
		 already("roms/g.gb", true, Dest + "/GBDK/g.gb"),
		 "",
		 0,
		 {{"roms/g.gb", G}, {Dest + "/GBDK/g.gb", G}}},
		{"Archives",
		 {{"roms/one.zip", one}, {"roms/two.zip", two}, {"roms/zero.zip", none}},
		 {"--move-to", Dest, "roms"},
		 line("roms/one.zip/d/x.gb", true, Dest + "/GBDK/one.zip") +
			 line("roms/two.zip/a.gb", true) + line("roms/two.zip/b.gb", false),
		 failure("roms/two.zip", "2 images inside: left where it is") +
			 failure("roms/zero.zip", "no image inside: left where it is"),
		 1,
		 {{Dest + "/GBDK/one.zip", one}, {"roms/two.zip", two}, {"roms/zero.zip", none}}},
		{"ArchiveWithNoImageLeavesStatusAlone",
		 {{"roms/zero.zip", none}, {"roms/k.gb", A}},
		 {"--copy-to", Dest, "roms"},
		 line("roms/k.gb", false, Dest + "/ASM/k.gb"),
		 failure("roms/zero.zip", "no image inside: left where it is"),
		 0,
		 {{"roms/zero.zip", none}, {"roms/k.gb", A}, {Dest + "/ASM/k.gb", A}}},
		{"UnjudgedStays",
		 {{"roms/gone.gb", LinkTag + "nowhere.gb"},
		  {"roms/locked.zip", locked},
		  {"roms/k.gb", A}},
		 {"-L", "--move-to", Dest, "roms"},
		 line("roms/k.gb", false, Dest + "/ASM/k.gb"),
		 failure("roms/gone.gb", "No such file or directory") +
			 failure("roms/locked.zip/s.gb", "encrypted"),
		 1,
		 {{"roms/gone.gb", LinkTag + "nowhere.gb"},
		  {"roms/locked.zip", locked},
		  {Dest + "/ASM/k.gb", A}}},
		{"OddNames",
		 {{nl, G}, {bad, A}},
		 {"--move-to", Dest, "roms"},
		 line(bad, false, Dest + "/ASM/bad\xff\xfe.gb") +
			 line(nl, true, Dest + "/GBDK/new\nline.gb"),
		 "",
		 0,
		 {{Dest + "/GBDK/new\nline.gb", G}, {Dest + "/ASM/bad\xff\xfe.gb", A}}},
		{"OddNamesNul",
		 {{nl, G}, {bad, A}, {"roms/taken.gb", A2}, {Dest + "/ASM/taken.gb", A}},
		 {"-0", "--copy-to", Dest, "roms"},
		 std::string(Dest + "/ASM/bad\xff\xfe.gb") + '\0' + Dest + "/GBDK/new\nline.gb" +
			 '\0' + "roms/taken.gb" + '\0',
		 failure("roms/taken.gb", "not copied: " + Dest + "/ASM/taken.gb is taken"),
		 1,
		 {{nl, G},
		  {bad, A},
		  {"roms/taken.gb", A2},
		  {Dest + "/ASM/taken.gb", A},
		  {Dest + "/GBDK/new\nline.gb", G},
		  {Dest + "/ASM/bad\xff\xfe.gb", A}},
		 bad + '\0' + nl + '\0' + "roms/taken.gb" + '\0'},
		{"JsonMovedTo",
		 {{bad, A},
		  {"roms/g.gb", G},
		  {"roms/one.zip", one},
		  {"roms/two.zip", two},
		  {Dest + "/GBDK/g.gb", G2}},
		 {"--json", "--move-to", Dest, "roms"},
		 R"({"path":")" + badShown +
			 R"(","path_base64":"cm9tcy9iYWT//i5nYg==","verdict":"ASM","moved_to":")" +
			 Dest + "/ASM/bad\xEF\xBF\xBD\xEF\xBF\xBD.gb" +
			 R"(","moved_to_base64":"b3V0L3NvcnRlZC9BU00vYmFk//4uZ2I="})"
			 "\n"
			 R"({"path":"roms/g.gb","verdict":"GBDK","left":")" +
			 Dest +
			 R"(/GBDK/g.gb is taken"})"
			 "\n"
			 R"({"path":"roms/one.zip","member":"d/x.gb","verdict":"GBDK","moved_to":")" +
			 Dest +
			 R"(/GBDK/one.zip"})"
			 "\n"
			 // Each member of an archive that stays says why.
			 R"({"path":"roms/two.zip","member":"a.gb","verdict":"GBDK","left":"2 images inside"})"
			 "\n"
			 R"({"path":"roms/two.zip","member":"b.gb","verdict":"ASM","left":"2 images inside"})"
			 "\n",
		 failure("roms/g.gb", "not moved: " + Dest + "/GBDK/g.gb is taken") +
			 failure("roms/two.zip", "2 images inside: left where it is"),
		 1,
		 {{Dest + "/ASM/bad\xff\xfe.gb", A},
		  {"roms/g.gb", G},
		  {Dest + "/GBDK/g.gb", G2},
		  {Dest + "/GBDK/one.zip", one},
		  {"roms/two.zip", two}}},
		{"JsonCopiedTo",
		 {{"roms/k.gb", A}},
		 {"--json", "--copy-to", Dest, "roms"},
		 R"({"path":"roms/k.gb","verdict":"ASM","copied_to":")" + Dest +
			 R"(/ASM/k.gb"})"
			 "\n",
		 "",
		 0,
		 {{"roms/k.gb", A}, {Dest + "/ASM/k.gb", A}}},
		{"JsonAlreadyInPlace",
		 {{"roms/k.gb", A}, {Dest + "/ASM/k.gb", A}},
		 {"--json", "--copy-to", Dest, "roms"},
		 R"({"path":"roms/k.gb","verdict":"ASM","copied_to":")" + Dest +
			 R"(/ASM/k.gb","placed":"already"})"
			 "\n",
		 "",
		 0,
		 {{"roms/k.gb", A}, {Dest + "/ASM/k.gb", A}}},
		{"DirInsidePathIsRefused",
		 {{"roms/g.gb", G}, {"roms/sub/k.gb", A}},
		 {"--move-to", "roms/sub/sorted", "roms"},
		 "",
		 failure("roms/sub/sorted", "inside roms, which is walked"),
		 2,
		 {{"roms/g.gb", G}, {"roms/sub/k.gb", A}}},
		{"DirEqualToPathIsRefused",
		 {{"roms/g.gb", G}},
		 {"--copy-to", "roms/", "roms/../roms"},
		 "",
		 failure("roms/", "inside roms/../roms, which is walked"),
		 2,
		 {{"roms/g.gb", G}}},
	};
	// Every sort ends with its summary, standard error a terminal or not;
	// one refused says nothing more.
	const std::map<std::string, std::string> summaries = {
		{"Move", "2 images: 1 GBDK, 1 ASM, 0 failed; 2 moved, 0 left; 1 folder removed"},
		{"Copy", "2 images: 1 GBDK, 1 ASM, 0 failed; 2 copied, 0 left"},
		{"FileAsPathGoesByItsBaseName",
		 "1 images: 1 GBDK, 0 ASM, 0 failed; 1 moved, 0 left"},
		{"OnlyLimitsTheSort", "2 images: 1 GBDK, 1 ASM, 0 failed; 1 moved, 0 left"},
		{"TakenIsNeverReplaced", "4 images: 2 GBDK, 2 ASM, 0 failed; 0 moved, 4 left"},
		{"TakenCopy", "1 images: 1 GBDK, 0 ASM, 0 failed; 0 copied, 1 left"},
		{"SameBytesIsDone",
		 "2 images: 1 GBDK, 1 ASM, 0 failed; 1 moved, 1 already in place, 0 left"},
		{"SameBytesCopy",
		 "1 images: 1 GBDK, 0 ASM, 0 failed; 0 copied, 1 already in place, 0 left"},
		{"Archives", "3 images: 2 GBDK, 1 ASM, 0 failed; 1 moved (1 in 1 archive moved "
			     "whole), 2 left"},
		{"ArchiveWithNoImageLeavesStatusAlone",
		 "1 images: 0 GBDK, 1 ASM, 0 failed; 1 copied, 0 left"},
		{"UnjudgedStays", "3 images: 0 GBDK, 1 ASM, 2 failed; 1 moved, 0 left"},
		{"OddNames", "2 images: 1 GBDK, 1 ASM, 0 failed; 2 moved, 0 left"},
		{"OddNamesNul", "3 images: 1 GBDK, 2 ASM, 0 failed; 2 copied, 1 left"},
		{"JsonMovedTo", "5 images: 3 GBDK, 2 ASM, 0 failed; 2 moved (1 in 1 archive "
				"moved whole), 3 left"},
		{"JsonCopiedTo", "1 images: 0 GBDK, 1 ASM, 0 failed; 1 copied, 0 left"},
		{"JsonAlreadyInPlace",
		 "1 images: 0 GBDK, 1 ASM, 0 failed; 0 copied, 1 already in place, 0 left"},
	};
	for (SortCase &c : cases) {
		if (const auto it = summaries.find(c.name); it != summaries.end())
			c.summary = it->second;
	}
	// roms/a, which the move empties, would go.
	cases.front().dryErr = failure("roms/a", "would be removed, emptied by the move");
	return cases;
}

enum class Place { SameFileSystem, OtherFileSystem };

// For ctest's names of the cases, which would otherwise show its bytes.
void PrintTo(Place place, std::ostream *os)
{
	*os << (place == Place::SameFileSystem ? "same file system" : "other file system");
}

class SortTable : public Sorting,
		  public testing::WithParamInterface<std::tuple<SortCase, Place>> {};

// Each case twice on the same collection: --dry-run first, which must
// change nothing at all and say what the real run then says and does.
TEST_P(SortTable, Case)
{
	const auto &[c, place] = GetParam();
	if (place == Place::OtherFileSystem) {
		ROMTELL_NEEDS(otherFileSystem());
	}
	for (const auto &[path, bytes] : c.before)
		put(path, bytes);
	const Files start = snapshot(true);

	std::vector<std::string> dry = {"--dry-run"};
	dry.insert(dry.end(), c.args.begin(), c.args.end());
	const Outcome planned = scan(dry);
	EXPECT_EQ(snapshot(true), start) << "--dry-run changed something";

	const Outcome r = scan(c.args);
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(timeless(r.err), c.err + summaryLine(c.summary));
	EXPECT_EQ(r.status, c.status);
	const Files end = snapshot();
	EXPECT_EQ(end, c.after) << "found:\n" << show(end) << "expected:\n" << show(c.after);
	if (c.status == 2) {
		EXPECT_EQ(snapshot(true), start) << "refused, yet something was made";
	}
	EXPECT_EQ(unstamped(), "") << "mode or time not kept";

	const bool moving = std::find(c.args.begin(), c.args.end(), "--move-to") != c.args.end();
	EXPECT_EQ(planned.out, c.dryOut.empty() ? dryRunOf(r.out, moving) : c.dryOut)
		<< "--dry-run";
	EXPECT_EQ(timeless(planned.err), (c.dryErr.empty() ? dryRunOf(c.err, moving) : c.dryErr) +
						 dryRunOf(summaryLine(c.summary), moving))
		<< "--dry-run";
	EXPECT_EQ(planned.status, r.status) << "--dry-run";
	if (r.out.find(Dest) != std::string::npos) {
		EXPECT_NE(planned.out, r.out) << "--dry-run says what a real run says";
	}
}

INSTANTIATE_TEST_SUITE_P(
	Table, SortTable,
	testing::Combine(testing::ValuesIn(sortCases()),
			 testing::Values(Place::SameFileSystem, Place::OtherFileSystem)),
	[](const testing::TestParamInfo<SortTable::ParamType> &p) {
		return std::get<0>(p.param).name +
		       (std::get<1>(p.param) == Place::SameFileSystem ? "_SameFs" : "_OtherFs");
	});

// ---- Folders a move emptied -----------------------------------------------------

// The folders that the move emptied go, the PATH apart; one that holds
// what stays, one empty before, and one reached through a link (with -L)
// stay, and so do the link and the folder it leads to. The dry run names
// those it would remove and removes nothing.
TEST_F(Sorting, MoveRemovesTheFoldersItEmptied)
{
	put("roms/full/a.gb", G);
	put("roms/full/deep/b.gb", A);
	put("roms/part/c.gb", G2);
	put("roms/part/notes.txt", "x");
	fs::create_directories("roms/empty");
	put("elsewhere/d.gb", A2);
	fs::create_directory_symlink("../elsewhere", "roms/linked");
	const std::vector<std::string> roots = {"roms", "out", "elsewhere"};
	const Files start = snapshot(true, roots);
	const std::vector<std::string> args = {"-L", "--move-to", Dest, "roms"};
	const std::string out = line("roms/full/a.gb", true, Dest + "/GBDK/full/a.gb") +
				line("roms/full/deep/b.gb", false, Dest + "/ASM/full/deep/b.gb") +
				line("roms/linked/d.gb", false, Dest + "/ASM/linked/d.gb") +
				line("roms/part/c.gb", true, Dest + "/GBDK/part/c.gb");
	std::vector<std::string> dry = {"--dry-run"};
	dry.insert(dry.end(), args.begin(), args.end());
	const Outcome planned = scan(dry);
	EXPECT_EQ(snapshot(true, roots), start) << "--dry-run changed something";
	EXPECT_EQ(planned.out, dryRunOf(out, true));
	EXPECT_EQ(timeless(planned.err),
		  failure("roms/full/deep", "would be removed, emptied by the move") +
			  failure("roms/full", "would be removed, emptied by the move") +
			  summaryLine("4 images: 2 GBDK, 2 ASM, 0 failed; 4 to move, 0 to leave; "
				      "2 folders to remove"));
	EXPECT_EQ(planned.status, 0);

	const Outcome r = scan(args);
	EXPECT_EQ(r.out, out);
	EXPECT_EQ(timeless(r.err), summaryLine("4 images: 2 GBDK, 2 ASM, 0 failed; 4 moved, 0 "
					       "left; 2 folders removed"));
	EXPECT_EQ(r.status, 0);
	const Files expected = {{"roms/part/", ""},
				{"roms/part/notes.txt", "x"},
				{"roms/empty/", ""},
				{"roms/linked", LinkTag + "../elsewhere"},
				{"out/sorted/", ""},
				{Dest + "/GBDK/", ""},
				{Dest + "/GBDK/full/", ""},
				{Dest + "/GBDK/full/a.gb", G},
				{Dest + "/GBDK/part/", ""},
				{Dest + "/GBDK/part/c.gb", G2},
				{Dest + "/ASM/", ""},
				{Dest + "/ASM/full/", ""},
				{Dest + "/ASM/full/deep/", ""},
				{Dest + "/ASM/full/deep/b.gb", A},
				{Dest + "/ASM/linked/", ""},
				{Dest + "/ASM/linked/d.gb", A2}};
	const Files end = snapshot(true, roots);
	EXPECT_EQ(end, expected) << "found:\n" << show(end) << "expected:\n" << show(expected);
	EXPECT_TRUE(fs::is_directory("roms"));
	EXPECT_TRUE(fs::is_directory("elsewhere"));
}

// ---- Interruptions -------------------------------------------------------------

// A collection to sort: where each image is and where it belongs.
struct Item {
	std::string from;
	std::string to;
	std::string bytes;
};

std::vector<Item> collection()
{
	return {
		// Larger than one read of the copy, so copied in several writes.
		{"roms/a/big.gb", Dest + "/GBDK/a/big.gb", image(true, 300000, 3)},
		{"roms/a/c.gb", Dest + "/ASM/a/c.gb", A},
		{"roms/one.zip", Dest + "/GBDK/one.zip", archiveOf({{"x.gb", G}})},
		{"roms/z.gb", Dest + "/GBDK/z.gb", G2},
	};
}

void lay(const std::vector<Item> &items)
{
	std::error_code ignored;
	fs::remove_all("roms", ignored);
	std::vector<fs::path> made;
	for (const auto &entry : fs::directory_iterator("out"))
		made.push_back(entry.path());
	for (const auto &path : made)
		fs::remove_all(path);
	for (const auto &item : items)
		put(item.from, item.bytes);
}

enum class Want {
	Kept,     // whole in one of its places at least; a copy's source untouched
	OnePlace, // a moved image whole in exactly one of its places
	Sorted,   // in its new place, and gone from its old one unless copied
};

// Whether every image is where it should be, whole, and nothing but whole
// images lies under their names (temporaries aside, where allowed): an
// empty string, or what is wrong.
std::string accounted(const std::vector<Item> &items, bool copying, Want want,
		      bool temporariesAllowed = false)
{
	std::string wrong;
	Files left = snapshot();
	for (const auto &item : items) {
		const auto src = left.find(item.from);
		const auto dst = left.find(item.to);
		const bool atSource = src != left.end() && src->second == item.bytes;
		const bool atDest = dst != left.end() && dst->second == item.bytes;
		bool fine = false;
		switch (want) {
		case Want::Kept:
			fine = copying ? atSource : atSource || atDest;
			break;
		case Want::OnePlace:
			fine = copying ? atSource : atSource != atDest;
			break;
		case Want::Sorted:
			fine = atDest && atSource == copying;
			break;
		}
		if (!fine)
			wrong += " " + item.from + (atSource ? " (in its old place)" : "") +
				 (atDest ? " (in its new place)" : "");
		if (src != left.end() && !atSource)
			wrong += " " + item.from + " changed";
		if (dst != left.end() && !atDest)
			wrong += " " + item.to + " not whole";
		if (src != left.end())
			left.erase(src);
		if (dst != left.end())
			left.erase(dst);
	}
	for (const auto &[path, bytes] : left)
		if (!temporariesAllowed || !isTemporary(path))
			wrong += " stray " + path;
	return wrong;
}

// A fault injected by strace at one system call of a sort.
struct Fault {
	std::string how;
	// Killed there, or that call failing with one of the errors below.
	bool kill;
	// renameat2 refused (EINVAL), as on a file system without a rename
	// that cannot replace: names are given by linkat and unlinkat.
	bool linking;
};

void PrintTo(const Fault &f, std::ostream *os)
{
	*os << f.how << (f.kill ? " killed" : " failing") << (f.linking ? " linking" : "");
}

class SortFaults : public Sorting, public testing::WithParamInterface<Fault> {};

// SIGKILL, or an error, at the entry of each call that changes the file
// systems, at each time it is made, in a move to another file system and
// in a copy: the images are never lost, a run that says all went well
// has sorted them all, and a second run finishes the work and clears
// away the temporaries.
TEST_P(SortFaults, AtEveryStep)
{
	ROMTELL_NEEDS(whyNoStrace());
	ROMTELL_NEEDS(otherFileSystem());
	const Fault &f = GetParam();
#ifdef ROMTELL_SANITIZED
	if (!f.kill)
		GTEST_SKIP() << "the sanitizer's runtime makes system calls of its own, which an "
				"injected error would fail";
#endif
	const bool copying = f.how == "--copy-to";
	const auto items = collection();
	const std::vector<std::string> args = {"--jobs", "2", f.how, Dest, "roms"};
	std::vector<std::string> calls = {"openat", "mkdir",    "mkdirat",   "write",
					  "fchown", "fchmod",   "utimensat", "fsync",
					  "close",  "unlinkat", "flock"};
	calls.emplace_back(f.linking ? "linkat" : "renameat2");
	// Each error in turn, at each call's successive uses.
	const std::vector<std::string> errors = {"EIO", "ENOSPC", "EINTR", "EACCES"};
	int faults = 0;
	for (std::size_t c = 0; c < calls.size(); ++c) {
		const std::string &call = calls[c];
		for (int n = 1;; ++n) {
			lay(items);
			const std::string at =
				call +
				(f.kill ? ":signal=KILL"
					: ":error=" +
						  errors[(c + static_cast<std::size_t>(n)) % 4]) +
				":when=" + std::to_string(n);
			std::vector<std::string> options = {
				"-e", "trace=" + call + (f.linking ? ",renameat2" : ""), "-e",
				"inject=" + at};
			if (f.linking)
				options.insert(options.end(),
					       {"-e", "inject=renameat2:error=EINVAL"});
			const Outcome r = scan(args, straced("trace.log", options));
			// An injected error is marked so in strace's log, on the line
			// of the call or, where another thread cut in, of its end.
			bool fired = f.kill && r.status == 128 + SIGKILL;
			std::istringstream log(readFile("trace.log"));
			for (std::string l; !f.kill && std::getline(log, l);)
				fired = fired ||
					(l.find("(INJECTED)") != std::string::npos &&
					 (!f.linking || l.find("renameat2") == std::string::npos));
			if (!fired) {
				ASSERT_EQ(r.status, 0) << at << "\n" << r.err;
				ASSERT_EQ(accounted(items, copying, Want::Sorted), "") << at;
				break;
			}
			++faults;
			// A temporary that could not be removed is no image's.
			if (r.status == 0) {
				ASSERT_EQ(accounted(items, copying, Want::Sorted, true), "")
					<< at << ": all went well, it said\n"
					<< r.out << r.err << readFile("trace.log");
			}
			ASSERT_EQ(accounted(items, copying, Want::Kept, true), "")
				<< "at " << at << ", images lost\n"
				<< r.err;
			const Outcome again = scan(args);
			ASSERT_EQ(again.status, 0) << "after " << at << ":\n" << again.err;
			ASSERT_EQ(accounted(items, copying, Want::Sorted), "")
				<< "after " << at << " and a second run";
			ASSERT_EQ(unstamped(), "") << "after " << at << " and a second run";
		}
	}
	fs::remove("trace.log");
	EXPECT_GT(faults, 20) << "strace injected hardly anything: is inject supported?";
}

INSTANTIATE_TEST_SUITE_P(
	Sort, SortFaults,
	testing::Values(Fault{"--move-to", true, false}, Fault{"--copy-to", true, false},
			Fault{"--move-to", true, true}, Fault{"--move-to", false, false},
			Fault{"--copy-to", false, false}, Fault{"--move-to", false, true}),
	[](const testing::TestParamInfo<Fault> &p) {
		return std::string(p.param.how == "--move-to" ? "Move" : "Copy") +
		       (p.param.kill ? "Killed" : "Failing") + (p.param.linking ? "Linking" : "");
	});

// Whether a line of strace's says fsync(fd), whole or cut by another
// thread's call.
bool flushes(const std::string &call, const std::string &fd)
{
	return call.rfind("fsync(" + fd + ")", 0) == 0 || call.rfind("fsync(" + fd + " ", 0) == 0;
}

// A kill cannot show a copy that was never flushed: the page cache outlives
// the process. The order of the calls shows it: the temporary flushed before
// it takes its name, its folder flushed before the source goes.
TEST_F(Sorting, FlushedBeforeNamedAndBeforeRemoved)
{
	ROMTELL_NEEDS(whyNoStrace());
	ROMTELL_NEEDS(otherFileSystem());
	const auto items = collection();
	for (const std::string how : {"--move-to", "--copy-to"}) {
		lay(items);
		// One thread: strace splits a call that another thread's
		// interrupts, and the order of calls is the writer's alone.
		const Outcome r = scan(
			{"--jobs", "1", how, Dest, "roms"},
			straced("trace.log",
				{"-e", "trace=openat,fsync,renameat2,linkat,unlink,unlinkat"}));
		ASSERT_EQ(r.status, 0) << r.err;
		std::vector<std::string> calls;
		{
			std::ifstream in("trace.log");
			for (std::string l; std::getline(in, l);)
				calls.push_back(std::regex_replace(l, std::regex("^[0-9]+ +"), ""));
		}
		const std::regex opened(
			R"re(^openat\((\d+), "([0-9]+-[0-9]+\.part)", .*O_CREAT.* = (\d+)$)re");
		std::size_t named = 0;
		for (std::size_t i = 0; i < calls.size(); ++i) {
			std::smatch m;
			if (!std::regex_match(calls[i], m, opened))
				continue;
			const std::string temporary = m[2], fd = m[3];
			bool flushed = false;
			std::size_t j = i + 1;
			for (; j < calls.size(); ++j) {
				if (flushes(calls[j], fd))
					flushed = true;
				if (calls[j].find("\"" + temporary + "\"") != std::string::npos)
					break;
			}
			ASSERT_LT(j, calls.size()) << temporary << " never named";
			// The folder it is named into.
			std::smatch into;
			ASSERT_TRUE(std::regex_search(calls[j], into,
						      std::regex("^(renameat2|linkat)\\(\\d+, \"" +
								 temporary + "\", (\\d+),")))
				<< calls[j];
			const std::string dir = into[2];
			EXPECT_TRUE(flushed) << how << ": " << calls[j] << " with no fsync(" << fd
					     << ") before it";
			bool folderFlushed = false;
			for (++j; j < calls.size() && calls[j].rfind("unlink", 0) != 0 &&
				  calls[j].find(".part\"") == std::string::npos;
			     ++j)
				folderFlushed = folderFlushed || flushes(calls[j], dir);
			EXPECT_TRUE(folderFlushed) << how << ": the folder of " << temporary
						   << " not flushed once it was named";
			++named;
		}
		EXPECT_EQ(named, items.size()) << how << ": not every image went by a temporary";
		fs::remove("trace.log");
	}
}

// A file system too small for the collection: what does not fit stays
// where it was, whole, and nothing is left half-written.
TEST_F(Sorting, FullDestination)
{
	ROMTELL_NEEDS(otherFileSystem("256k"));
	std::vector<Item> items;
	for (int i = 0; i < 6; ++i) {
		const std::string name = "i" + std::to_string(i) + ".gb";
		items.push_back({"roms/" + name, Dest + "/GBDK/" + name,
				 image(true, 100000, static_cast<unsigned>(i))});
	}
	for (const std::string how : {"--copy-to", "--move-to"}) {
		lay(items);
		const Outcome r = scan({how, Dest, "roms"});
		EXPECT_EQ(r.status, 1) << how;
		// Said once, by the first image that did not fit.
		EXPECT_TRUE(std::regex_match(
			notesOf(r.err),
			std::regex("romtell-scan: roms/i[0-9].gb: not (copied|moved): No space "
				   "left on device\n")))
			<< r.err;
		EXPECT_EQ(accounted(items, how == "--copy-to", Want::OnePlace), "") << how;
		EXPECT_EQ(unstamped(), "") << how;
	}
	// Everything in place, the rest of the space taken by another file: a
	// run again has nothing to write, and needs no space.
	lay({items[0], items[1]});
	ASSERT_EQ(scan({"--copy-to", Dest, "roms"}).status, 0);
	{
		std::ofstream filler("out/filler", std::ios::binary);
		const std::string block(4096, 'x');
		while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
			;
	}
	const Outcome again = scan({"--copy-to", Dest, "roms"});
	EXPECT_EQ(again.status, 0) << again.err;
	// Nothing copied, and said so.
	EXPECT_EQ(timeless(again.err), summaryLine("2 images: 2 GBDK, 0 ASM, 0 failed; 0 copied, "
						   "2 already in place, 0 left"));
}

// The summary counts images, whatever holds them: those that went (an
// archive moved whole counted apart) and those that stayed add up to those
// judged; an archive or a folder that could not be read is counted as such.
TEST_F(Sorting, SummaryInImages)
{
	put("roms/g.gb", G);
	put("roms/k.gb", A);
	put("roms/one.zip", archiveOf({{"x.gb", G}}));
	put("roms/two.zip", archiveOf({{"a.gb", G}, {"b.gb", A}}));
	put("roms/bad.zip", "not an archive at all, whatever its name says");
	put("roms/loop", LinkTag + ".");
	put("roms/taken.gb", A2);
	put(Dest + "/ASM/taken.gb", A);
	const std::string counts =
		"6 images: 3 GBDK, 3 ASM, 0 failed; 3 copied (1 in 1 archive "
		"copied whole), 3 left; 1 archive and 1 folder could not be read";
	for (const bool dry : {true, false}) {
		std::vector<std::string> args = {"-L", "--progress", "--copy-to", Dest, "roms"};
		if (dry)
			args.insert(args.begin(), "--dry-run");
		const Outcome r = scan(args);
		EXPECT_EQ(r.status, 1);
		const std::size_t last = r.err.rfind("romtell-scan: ");
		ASSERT_NE(last, std::string::npos) << r.err;
		std::string said = r.err.substr(last);
		said = std::regex_replace(said, std::regex(", in [0-9.]+ s\n$"), "");
		EXPECT_EQ(said, "romtell-scan: " + (dry ? dryRunOf(counts, false) : counts))
			<< (dry ? "--dry-run" : "");
	}
}

// A destination that turns read-only between two runs, and one that is so
// from the start, before DIR is made.
TEST_F(Sorting, ReadOnlyDestination)
{
	ROMTELL_NEEDS(otherFileSystem());
	const auto items = collection();
	lay(items);
	Outcome r = scan({"--only", "asm", "--move-to", Dest, "roms"});
	ASSERT_EQ(r.status, 0) << r.err;
	readOnly();
	r = scan({"--move-to", Dest, "roms"});
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(std::regex_match(notesOf(r.err),
				     std::regex("(romtell-scan: roms/[^\n]*: Read-only file "
						"system\n){3}")))
		<< r.err;
	EXPECT_EQ(accounted(items, false, Want::OnePlace), "");
	EXPECT_TRUE(fs::exists(items[1].to));

	r = scan({"--copy-to", "out/new", "roms"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, failure("out/new", "Read-only file system"));
	EXPECT_FALSE(fs::exists("out/new"));
}

// The first SIGINT or SIGTERM: the image in hand is finished, the run ends
// there, says so and writes its summary, then ends by that signal, as a
// program that does not catch it would, for the shell to see (130, 143).
// Every image is in exactly one place, what was written out agrees with
// where they are, and a second run sorts the rest.
TEST_F(Sorting, Interrupted)
{
	ROMTELL_NEEDS(whyNoStrace());
	std::vector<Item> items;
	for (int i = 0; i < 3000; ++i) {
		const std::string name =
			"d" + std::to_string(i / 100) + "/i" + std::to_string(i) + ".gb";
		const bool gbdk = i % 3 == 0;
		items.push_back({"roms/" + name, Dest + (gbdk ? "/GBDK/" : "/ASM/") + name,
				 image(gbdk, 64, static_cast<unsigned>(i))});
	}
	// On one file system the signal comes as the 300th image is renamed
	// (not at a write: a sanitized build writes before the handler is in
	// place); on another, between a copy's flush and its naming.
	struct Way {
		bool otherFs;
		std::string signalAt;
		int signal;
	};
	for (const Way &way : {Way{false, "renameat2:signal=INT:when=300", SIGINT},
			       Way{false, "renameat2:signal=TERM:when=300", SIGTERM},
			       Way{true, "fsync:signal=INT:when=1000", SIGINT}}) {
		if (way.otherFs) {
			// A page a file at least.
			ROMTELL_NEEDS(otherFileSystem("64m"));
		}
		lay(items);
		const std::vector<std::string> args = {"--jobs", "1", "--move-to", Dest, "roms"};
		const Outcome r = scan(
			args,
			straced("/dev/null",
				{"-e", "trace=" + way.signalAt.substr(0, way.signalAt.find(':')),
				 "-e", "inject=" + way.signalAt}));
		EXPECT_EQ(r.signal, way.signal) << way.signalAt << ": status " << r.status;
		const std::regex said("romtell-scan: stopped by a signal\n"
				      "romtell-scan: [0-9]+ images: [0-9]+ GBDK, [0-9]+ ASM, 0 "
				      "failed; ([0-9]+) moved, 0 "
				      "left(; [0-9]+ folders? removed)?(, in [0-9.]+ s)?\n");
		std::smatch summary;
		EXPECT_TRUE(std::regex_match(r.err, summary, said)) << way.signalAt << "\n"
								    << r.err;
		EXPECT_EQ(accounted(items, false, Want::OnePlace), "") << way.signalAt;
		std::size_t moved = 0;
		for (const auto &item : items)
			moved += fs::exists(item.to) ? 1 : 0;
		EXPECT_GT(moved, 0U) << way.signalAt;
		EXPECT_LT(moved, items.size()) << way.signalAt << ": not stopped";
		// Every image written out as moved is in its new place; none other is.
		std::size_t arrows = 0;
		for (std::size_t at = 0; (at = r.out.find(" -> ", at)) != std::string::npos; ++at)
			++arrows;
		EXPECT_EQ(arrows, moved) << way.signalAt;
		if (!summary.empty()) {
			EXPECT_EQ(summary[1].str(), std::to_string(moved)) << way.signalAt;
		}
		const Outcome again = scan(args);
		EXPECT_EQ(again.status, 0) << again.err;
		EXPECT_EQ(accounted(items, false, Want::Sorted), "") << way.signalAt;
	}
}

// ---- Another user at work in the tree ---------------------------------------

#ifdef ROMTELL_SWAP_HOOK
// Where the hook cannot be preloaded: a launcher's own calls would meet it,
// and a sanitized build must be told to let it come first.
std::string whyNoHook()
{
	if (romtell::test::launched())
		return "the launcher's own calls would meet the preloaded hook";
	return fs::exists(ROMTELL_SWAP_HOOK) ? "" : "no hook built";
}

// Words before the program that preload the hook with these settings.
std::vector<std::string> hooked(const std::vector<std::string> &settings)
{
	std::vector<std::string> words = {"env", "LD_PRELOAD=" ROMTELL_SWAP_HOOK,
					  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
	words.insert(words.end(), settings.begin(), settings.end());
	return words;
}

// A window between what the walk or the judging saw and what sorting does,
// opened at the call that uses the name: the swap happens there.
struct Swap {
	std::string name;
	std::string how;
	std::string call, at; // the family of the call, and the name it uses
	int when;
	std::string from, to;          // swapped for a link to
	std::vector<std::string> also; // more of the hook's settings
};

void PrintTo(const Swap &w, std::ostream *os)
{
	*os << w.name;
}

class SortSwapped : public Sorting, public testing::WithParamInterface<Swap> {};

// Whatever is swapped, nothing outside the tree is moved, copied, read
// into DIR or changed, no link lands in DIR, and the judged image is whole
// in one of its places.
TEST_P(SortSwapped, NothingFromOutside)
{
	ROMTELL_NEEDS(whyNoHook());
	const Swap &w = GetParam();
	const std::string secret = image(true, 512, 9);
	put("roms/a/b.gb", G);
	put("outside/b.gb", secret);
	put("outside/secret.gb", secret);
	fs::create_directories("outside/in");
	fs::create_directories(Dest + "/GBDK/a");
	const Files outside = snapshot(true, {"outside"});
	std::vector<std::string> settings = {"ROMTELL_SWAP_CALL=" + w.call,
					     "ROMTELL_SWAP_NAME=" + w.at,
					     "ROMTELL_SWAP_WHEN=" + std::to_string(w.when),
					     "ROMTELL_SWAP_FROM=" + w.from,
					     "ROMTELL_SWAP_ASIDE=" + w.from + ".real",
					     "ROMTELL_SWAP_TO=" +
						     (scratch->path() / w.to).string()};
	settings.insert(settings.end(), w.also.begin(), w.also.end());
	const Outcome r = scan({w.how, Dest, "roms"}, hooked(settings));
	ASSERT_TRUE(fs::is_symlink(w.from)) << "the swap never happened\n" << r.err;
	EXPECT_EQ(snapshot(true, {"outside"}), outside) << r.out << r.err;
	int whole = 0;
	for (const auto &[path, bytes] : snapshot(false, {"roms", "out"})) {
		EXPECT_NE(bytes, secret) << path << " holds the bytes of a file outside the tree";
		if (path.rfind(Dest, 0) == 0 && path != w.from) {
			EXPECT_FALSE(fs::is_symlink(path)) << path << " is a link put in DIR";
		}
		whole += bytes == G ? 1 : 0;
	}
	EXPECT_GE(whole, 1) << "the judged image is lost";
}

INSTANTIATE_TEST_SUITE_P(
	Window, SortSwapped,
	testing::Values(
		// The image's folder, just before the image is renamed.
		Swap{"FolderBeforeMove", "--move-to", "rename", "b.gb", 1, "roms/a", "outside", {}},
		// The image, between its judging and the copy's open.
		Swap{"ImageBeforeCopy",
		     "--copy-to",
		     "open",
		     "b.gb",
		     2,
		     "roms/a/b.gb",
		     "outside/secret.gb",
		     {}},
		// The image, just before it is renamed.
		Swap{"ImageBeforeMove",
		     "--move-to",
		     "rename",
		     "b.gb",
		     1,
		     "roms/a/b.gb",
		     "outside/secret.gb",
		     {}},
		// Across file systems: the image's folder, once the copy is
		// whole and before the image is removed.
		Swap{"FolderBeforeRemoval",
		     "--move-to",
		     "unlink",
		     "b.gb",
		     1,
		     "roms/a",
		     "outside",
		     {"ROMTELL_FAIL_CALL=rename", "ROMTELL_FAIL_NAME=b.gb",
		      "ROMTELL_FAIL_ERRNO=18"}},
		// A folder under DIR, just before the image is renamed into it.
		Swap{"DestinationFolderBeforeMove",
		     "--move-to",
		     "rename",
		     "b.gb",
		     1,
		     Dest + "/GBDK/a",
		     "outside/in",
		     {}}),
	[](const testing::TestParamInfo<Swap> &p) { return p.param.name; });

// The link fallback, where a file system has no renameat2 that refuses to
// replace: the image is linked, then its old name removed; a removal that
// fails leaves it in two places, and says so.
TEST_F(Sorting, LinkFallback)
{
	ROMTELL_NEEDS(whyNoHook());
	put("roms/b.gb", G);
	put("roms/d.gb", A);
	const Outcome r = scan({"--move-to", Dest, "roms"},
			       hooked({"ROMTELL_FAIL_CALL=rename", "ROMTELL_FAIL_NAME=*.gb",
				       "ROMTELL_FAIL_ERRNO=22", "ROMTELL_FAIL_ALSO=unlink:d.gb"}));
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_EQ(r.out, line("roms/b.gb", true, Dest + "/GBDK/b.gb") + line("roms/d.gb", false));
	EXPECT_EQ(notesOf(r.err),
		  failure("roms/d.gb", "not moved: in two places, here and at " + Dest +
					       "/ASM/d.gb: the old name not removed: Invalid "
					       "argument"));
	EXPECT_EQ(snapshot(),
		  (Files{{Dest + "/GBDK/b.gb", G}, {Dest + "/ASM/d.gb", A}, {"roms/d.gb", A}}));
}
#endif

// Copies made by root keep the owner's set-ID bits only with the owner's
// name on them; anyone else's copy has none: a set-user-ID image of
// another user's never becomes a set-user-ID program of root's.
TEST_F(Sorting, SetIdCopies)
{
	if (!romtell::test::root())
		GTEST_SKIP() << "needs root to give files to another user";
	struct Row {
		mode_t mode;
		std::string how;
		bool otherFs;
	};
	for (const Row &row : {Row{04755, "--copy-to", false}, Row{02755, "--copy-to", false},
			       Row{04755, "--move-to", true}, Row{06755, "--move-to", true}}) {
		if (row.otherFs && !mounted) {
			ROMTELL_NEEDS(otherFileSystem());
		}
		lay({});
		put("roms/s.gb", G);
		ASSERT_EQ(chown("roms/s.gb", 65534, 65534), 0);
		ASSERT_EQ(chmod("roms/s.gb", row.mode), 0);
		const Outcome r = scan({row.how, Dest, "roms"});
		ASSERT_EQ(r.status, 0) << r.err;
		struct stat st {};
		ASSERT_EQ(lstat((Dest + "/GBDK/s.gb").c_str(), &st), 0);
		EXPECT_EQ(readFile(Dest + "/GBDK/s.gb"), G);
		const bool setId = (st.st_mode & 06000) != 0;
		EXPECT_TRUE(!setId || (st.st_uid == 65534 && st.st_gid == 65534))
			<< row.how << " " << std::oct << row.mode << ": a set-ID copy owned by "
			<< std::dec << st.st_uid << ":" << st.st_gid;
		EXPECT_EQ(st.st_mode & 07777, row.mode) << row.how << ": the owner's mode, kept";
	}
}

// A destination that is a link, here back to the image itself, is taken:
// never looked through, so never taken for the image already in place.
TEST_F(Sorting, DestinationLinkToItsSource)
{
	put("roms/a.gb", G);
	put(Dest + "/GBDK/a.gb", LinkTag + "../../../roms/a.gb");
	for (const std::string how : {"--copy-to", "--move-to"}) {
		const Outcome r = scan({how, Dest, "roms"});
		EXPECT_EQ(r.status, 1) << how;
		EXPECT_EQ(notesOf(r.err),
			  failure("roms/a.gb",
				  std::string(how == "--move-to" ? "not moved: " : "not copied: ") +
					  Dest + "/GBDK/a.gb is taken"));
		EXPECT_EQ(readFile("roms/a.gb"), G) << how << ": the image is lost";
	}
}

// Refused before anything moves: a PATH inside another, which would be
// walked twice, and a second run into a DIR that a run is sorting into.
TEST_F(Sorting, Refused)
{
	put("roms/a.gb", G);
	put("roms/sub/b.gb", A);
	const Files start = snapshot(true);
	Outcome r = scan({"--move-to", Dest, "roms", "roms/sub"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, failure("roms/sub", "inside roms, which is walked"));
	r = scan({"--copy-to", Dest, "roms/sub/b.gb", "roms/"});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, failure("roms/sub/b.gb", "inside roms/, which is walked"));
	EXPECT_EQ(snapshot(true), start);

	// flock(1) holds DIR's lock while the run it starts sorts into DIR.
	ROMTELL_NEEDS(romtell::test::whyNoTool("flock", "util-linux"));
	fs::create_directories(Dest);
	r = scan({"--move-to", Dest, "roms"}, {"flock", Dest});
	EXPECT_EQ(r.status, 2);
	EXPECT_EQ(r.err, failure(Dest, "another romtell-scan is sorting into it"));
	EXPECT_EQ(readFile("roms/a.gb"), G);
}

} // namespace
