// The walk's rules, on trees made for each case in a scratch folder: which
// entries it gives, in what order, what it follows, and that a tree of any
// depth is walked within the descriptors the process may open. Each case
// runs with the walk reading every folder itself, and with threads reading
// them ahead of it.
#include "scan/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Removes what the folder open on at holds, however deep: each subfolder is
// moved up into at before it is emptied, so that no path grows long and no
// more than two folders are open at once (std::filesystem::remove_all gives
// up past PATH_MAX).
void removeContents(int at)
{
	std::vector<std::string> todo;
	std::size_t hoisted = 0;
	const auto empty = [&](int fd) {
		DIR *dir = fdopendir(fd);
		ASSERT_NE(dir, nullptr);
		std::vector<std::pair<std::string, bool>> names;
		while (const dirent *d = readdir(dir)) {
			const std::string name = d->d_name;
			if (name != "." && name != "..") {
				struct stat s {};
				ASSERT_EQ(fstatat(dirfd(dir), d->d_name, &s, AT_SYMLINK_NOFOLLOW),
					  0);
				names.emplace_back(name, S_ISDIR(s.st_mode));
			}
		}
		for (const auto &[name, folder] : names) {
			if (folder) {
				const std::string up = ".removing." + std::to_string(hoisted++);
				ASSERT_EQ(renameat(dirfd(dir), name.c_str(), at, up.c_str()), 0)
					<< std::strerror(errno);
				todo.push_back(up);
			} else {
				ASSERT_EQ(unlinkat(dirfd(dir), name.c_str(), 0), 0);
			}
		}
		closedir(dir);
	};
	empty(dup(at));
	while (!todo.empty()) {
		const std::string name = todo.back();
		todo.pop_back();
		const int fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
		ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
		empty(fd);
		ASSERT_EQ(unlinkat(at, name.c_str(), AT_REMOVEDIR), 0);
	}
}

void put(const std::string &path)
{
	fs::create_directories(fs::path(path).parent_path());
	std::ofstream(path) << "bytes the walk never reads";
}

// A task as the walk gave it: its kind, path and what the walk decided of
// it, in one line.
std::string said(const scan::Task &t)
{
	std::string line;
	switch (t.kind) {
	case scan::Kind::Image:
		line = "image ";
		break;
	case scan::Kind::Archive:
		line = "archive ";
		break;
	case scan::Kind::Stream:
		line = "stream ";
		break;
	case scan::Kind::Failure:
		line = t.unit == scan::Task::Unit::Folder    ? "failed folder "
		       : t.unit == scan::Task::Unit::Archive ? "failed archive "
							     : "failed image ";
		break;
	case scan::Kind::Folder:
		line = "left folder (" + t.name + ", " + std::to_string(t.entries) + ") ";
		break;
	}
	line += t.path;
	if (t.follow) {
		line += " followed";
	}
	if ((t.kind == scan::Kind::Image || t.kind == scan::Kind::Archive) && !t.walked) {
		line += " given";
	}
	if (t.kind == scan::Kind::Failure) {
		line += ": " + t.reason;
	}
	return line;
}

struct Mode {
	const char *name;
	scan::Readers readers;
};

// For ctest's list of cases.
void PrintTo(const Mode &mode, std::ostream *out)
{
	*out << mode.name;
}

class Walk : public testing::TestWithParam<Mode> {
protected:
	void SetUp() override
	{
		std::string pattern = (fs::temp_directory_path() / "walk_test.XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		scratch_ = pattern;
		home_ = fs::current_path();
		fs::current_path(scratch_);
		options_.extensions = {".gb", ".gbc"};
	}
	void TearDown() override
	{
		fs::current_path(home_);
		const int fd = open(scratch_.c_str(), O_RDONLY | O_DIRECTORY);
		ASSERT_GE(fd, 0);
		removeContents(fd);
		close(fd);
		fs::remove(scratch_);
	}

	// Walks paths, each task said in a line; meanwhile runs on each task
	// before it is said.
	std::vector<std::string>
	walk(const std::vector<std::string> &paths,
	     const std::function<void(const scan::Task &)> &meanwhile = nullptr)
	{
		options_.paths = paths;
		std::vector<std::string> lines;
		const scan::Flow flow =
			scan::walk(options_, GetParam().readers, [&](scan::Task &&t) {
				if (meanwhile) {
					meanwhile(t);
				}
				held(t);
				lines.push_back(said(t));
				return scan::Flow::Continue;
			});
		EXPECT_EQ(flow, scan::Flow::Continue);
		return lines;
	}

	// What a task must carry to be judged: an image or an archive its
	// folder and its name there; a stream or a failure its path alone.
	static void held(const scan::Task &t)
	{
		if (t.kind == scan::Kind::Image || t.kind == scan::Kind::Archive) {
			ASSERT_TRUE(t.folder) << t.path;
			EXPECT_EQ(t.name, scan::baseOf(t.path));
			struct stat s {};
			EXPECT_EQ(fstatat(t.folder->fd(), t.name.c_str(), &s, AT_SYMLINK_NOFOLLOW),
				  0)
				<< t.path;
		} else if (t.kind == scan::Kind::Folder) {
			// The folder above, open, and the folder's name there.
			ASSERT_TRUE(t.folder) << t.path;
			EXPECT_EQ(t.name, scan::baseOf(t.path));
			struct stat s {};
			EXPECT_EQ(fstatat(t.folder->fd(), t.name.c_str(), &s, AT_SYMLINK_NOFOLLOW),
				  0)
				<< t.path;
			EXPECT_TRUE(S_ISDIR(s.st_mode)) << t.path;
			EXPECT_EQ(s.st_ino, t.identity.ino) << t.path;
		} else {
			EXPECT_FALSE(t.folder) << t.path;
		}
	}

	scan::Options options_;
	std::string scratch_;
	fs::path home_;
};

using Lines = std::vector<std::string>;

// With --move-to, each folder under a PATH is said once the walk has left
// it, after all found in it, with the names it held: the sorter's cue to
// remove one that the move emptied. The PATH is not, nor is any folder in
// a walk that moves nothing.
TEST_P(Walk, MoveSaysEachFolderLeft)
{
	put("c/a/x.gb");
	put("c/a/b/y.gb");
	put("c/a/notes.txt");
	fs::create_directories("c/e");
	options_.sort = scan::Sort::Move;
	EXPECT_EQ(walk({"c"}),
		  (Lines{"image c/a/b/y.gb", "left folder (b, 1) c/a/b", "image c/a/x.gb",
			 "left folder (a, 3) c/a", "left folder (e, 0) c/e"}));
	EXPECT_EQ(walk({"c/a/"}),
		  (Lines{"image c/a/b/y.gb", "left folder (b, 1) c/a/b", "image c/a/x.gb"}));
	options_.sort = scan::Sort::Copy;
	EXPECT_EQ(walk({"c"}), (Lines{"image c/a/b/y.gb", "image c/a/x.gb"}));
}

TEST_P(Walk, Links)
{
	put("c/ok.gb");
	put("c/sub/s.gb");
	fs::create_symlink("ok.gb", "c/link.gb");
	fs::create_symlink("nowhere.gb", "c/dangling.gb");
	fs::create_directory_symlink("sub", "c/dirlink");
	put("L/a.gb");
	fs::create_directory("L/sub");
	fs::create_directory_symlink("..", "L/sub/back");
	struct LinkCase {
		bool follow;
		Lines paths;
		Lines walked;
	};
	for (const LinkCase &c : {
		     // Inside the tree a link is not followed.
		     LinkCase{false, {"c"}, {"image c/ok.gb", "image c/sub/s.gb"}},
		     // On the command line it is.
		     LinkCase{false,
			      {"c/link.gb", "c/dirlink"},
			      {"image c/link.gb followed given", "image c/dirlink/s.gb"}},
		     LinkCase{true,
			      {"c"},
			      {"failed image c/dangling.gb: No such file or directory",
			       "image c/dirlink/s.gb followed", "image c/link.gb followed",
			       "image c/ok.gb followed", "image c/sub/s.gb followed"}},
		     LinkCase{false, {"L"}, {"image L/a.gb"}},
		     LinkCase{true,
			      {"L"},
			      {"image L/a.gb followed", "failed folder L/sub/back: link loop"}},
	     }) {
		options_.follow = c.follow;
		EXPECT_EQ(walk(c.paths), c.walked) << c.follow << " " << c.paths.front();
	}
}

// A file in a tree is an image by its extension, whatever its case, and an
// archive by an archive's; one given as a PATH is judged whatever its name.
TEST_P(Walk, Names)
{
	for (const char *name :
	     {"t/a.gb", "t/B.GBC", "t/c.gba", "t/d.Gb", "t/gb", "t/notes.txt", "t/set.ZIP",
	      "t/set.tar.zst", "t/set.tzst", "t/x.tgz", "t/y.tar.lz"})
		put(name);
	struct NameCase {
		std::vector<std::string> extensions;
		bool archives;
		Lines paths;
		Lines walked;
	};
	for (const NameCase &c : {
		     NameCase{{".gb", ".gbc"},
			      true,
			      {"t"},
			      {"image t/B.GBC", "image t/a.gb", "image t/d.Gb", "archive t/set.ZIP",
			       "archive t/set.tar.zst", "archive t/set.tzst", "archive t/x.tgz"}},
		     NameCase{{".gb", ".gbc"},
			      false,
			      {"t"},
			      {"image t/B.GBC", "image t/a.gb", "image t/d.Gb"}},
		     NameCase{{".txt"}, false, {"t"}, {"image t/notes.txt"}},
		     NameCase{{".gb"},
			      true,
			      {"t/notes.txt", "t/set.ZIP", "t/none.zip", "t/none.gb"},
			      {"image t/notes.txt followed given",
			       "archive t/set.ZIP followed given",
			       "failed archive t/none.zip: No such file or directory",
			       "failed image t/none.gb: No such file or directory"}},
		     NameCase{{".gb"}, false, {"t/set.ZIP"}, {"image t/set.ZIP followed given"}},
	     }) {
		options_.extensions = c.extensions;
		options_.archives = c.archives;
		EXPECT_EQ(walk(c.paths), c.walked) << c.extensions.front() << " " << c.archives;
	}
}

// What macOS leaves beside files and in folders of its own is never judged
// where the walk meets it; given as a PATH, it is.
TEST_P(Walk, AppleMetadata)
{
	for (const char *name : {"t/._x.gb", "t/__MACOSX/m.gb", "t/__MACOSX.gb", "t/sub/._q.gb",
				 "t/sub/__MACOSX/q.gb", "t/sub/q.gb", "t/x.gb", "t/y/__MACOSX"})
		put(name);
	EXPECT_EQ(walk({"t"}), (Lines{"image t/__MACOSX.gb", "image t/sub/q.gb", "image t/x.gb"}));
	EXPECT_EQ(walk({"t/._x.gb", "t/__MACOSX"}),
		  (Lines{"image t/._x.gb followed given", "image t/__MACOSX/m.gb"}));
}

// Byte order of the names, each folder's entries at the place of its name,
// whatever order they were made in; the PATHs in the order given, each
// task with its PATH's index.
TEST_P(Walk, Order)
{
	Lines names = {".h.gb", ".hidden/y.gb", "B.gb",     "a/x.gb", "a-b.gb",     "a.gb",
		       "a0.gb", "c.gbc",        "sub/q.gb", "z.GB",   "\xc3\xa9.gb"};
	Lines made = names;
	std::shuffle(made.begin(), made.end(), std::mt19937(20));
	for (const std::string &name : made)
		put("w/" + name);
	Lines expected;
	for (const std::string &name : names)
		expected.push_back("image w/" + name);
	EXPECT_EQ(walk({"w"}), expected);

	options_.paths = {"w/sub", "w/a", "w/sub/"};
	std::vector<std::pair<std::size_t, std::string>> roots;
	scan::walk(options_, GetParam().readers, [&](scan::Task &&t) {
		roots.emplace_back(t.root, t.path);
		return scan::Flow::Continue;
	});
	EXPECT_EQ(roots, (std::vector<std::pair<std::size_t, std::string>>{
				 {0, "w/sub/q.gb"}, {1, "w/a/x.gb"}, {2, "w/sub/q.gb"}}));
}

// The sink stops the walk: nothing more is given, and the walk says so.
TEST_P(Walk, Stops)
{
	for (const char *name : {"t/a/1.gb", "t/a/2.gb", "t/b/3.gb", "t/c.gb"})
		put(name);
	options_.paths = {"t", "t"};
	Lines got;
	const scan::Flow flow = scan::walk(options_, GetParam().readers, [&](scan::Task &&t) {
		got.push_back(t.path);
		return got.size() == 2 ? scan::Flow::Stop : scan::Flow::Continue;
	});
	EXPECT_EQ(flow, scan::Flow::Stop);
	EXPECT_EQ(got, (Lines{"t/a/1.gb", "t/a/2.gb"}));
}

// What cannot be read is an entry of its own, at its place, and the walk
// goes on past it.
TEST_P(Walk, Failures)
{
	put("t/a.gb");
	fs::create_symlink("self.gb", "t/self.gb");
	fs::create_symlink("absent", "t/nowhere.zip");
	fs::create_symlink("absent", "t/nowhere");
	put("t/z.gb");
	options_.follow = true;
	EXPECT_EQ(walk({"t", "missing"}),
		  (Lines{"image t/a.gb followed",
			 "failed archive t/nowhere.zip: No such file or directory",
			 "failed image t/self.gb: Too many levels of symbolic links",
			 "image t/z.gb followed",
			 "failed image missing: No such file or directory"}));
}

// A folder that cannot be read, below the PATH.
TEST_P(Walk, Unreadable)
{
	if (geteuid() == 0) {
		GTEST_SKIP() << "root reads a folder whatever its mode";
	}
	put("t/a.gb");
	put("t/locked/y.gb");
	put("t/z.gb");
	fs::permissions("t/locked", fs::perms::none);
	const Lines got = walk({"t"});
	fs::permissions("t/locked", fs::perms::owner_all);
	EXPECT_EQ(got, (Lines{"image t/a.gb", "failed folder t/locked: Permission denied",
			      "image t/z.gb"}));
}

// A folder swapped for a link after its folder was listed is not entered
// through it: the walk either fails it or walks the folder it listed.
TEST_P(Walk, FolderSwappedForLink)
{
	put("t/a.gb");
	put("t/b/x.gb");
	put("elsewhere/evil.gb");
	const Lines got = walk({"t"}, [](const scan::Task &t) {
		if (t.path == "t/a.gb") {
			fs::rename("t/b", "moved");
			fs::create_directory_symlink("../elsewhere", "t/b");
		}
	});
	ASSERT_EQ(got.size(), 2U);
	EXPECT_EQ(got[0], "image t/a.gb");
	// Linux says a link opened as a folder, not followed, is not one.
	const bool failed = got[1] == "failed folder t/b: Not a directory" ||
			    got[1] == "failed folder t/b: Too many levels of symbolic links";
	if (GetParam().readers.threads == 0) {
		EXPECT_TRUE(failed) << got[1];
	} else {
		// Read ahead, the folder may be opened between the rename and the
		// link's making, when there is nothing at its name.
		EXPECT_TRUE(failed || got[1] == "image t/b/x.gb" ||
			    got[1] == "failed folder t/b: No such file or directory")
			<< got[1];
	}
}

// FIFOs, sockets and devices in a tree are never opened, even with -L and
// an image's name: a FIFO with no writer would keep the walk waiting. Given
// as a PATH, a FIFO is a stream.
TEST_P(Walk, NotFiles)
{
	put("t/ok.gb");
	ASSERT_EQ(mkfifo("t/fifo.gb", 0644), 0);
	fs::create_symlink("/dev/null", "t/null.gb");
	const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(sock, 0);
	sockaddr_un address{};
	address.sun_family = AF_UNIX;
	std::strcpy(address.sun_path, "t/sock.gb");
	ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
	close(sock);
	for (const bool follow : {false, true}) {
		options_.follow = follow;
		EXPECT_EQ(walk({"t"}),
			  (Lines{follow ? "image t/ok.gb followed" : "image t/ok.gb"}));
	}
	EXPECT_EQ(walk({"t/fifo.gb"}), (Lines{"stream t/fifo.gb followed"}));
}

// A chain of folders "d", each holding z.gb after it: what the walk gives of
// it, from the deepest z.gb up, is a level's path each.
class Chain {
public:
	Chain(const std::string &top, std::size_t depth) : depth_(depth), deepest_(top)
	{
		int fd = open(".", O_RDONLY | O_DIRECTORY);
		for (std::size_t level = 0; level < depth; ++level) {
			const char *name = level == 0 ? top.c_str() : "d";
			EXPECT_EQ(mkdirat(fd, name, 0755), 0);
			const int next = openat(fd, name, O_RDONLY | O_DIRECTORY);
			close(fd);
			fd = next;
			const int file = openat(fd, "z.gb", O_WRONLY | O_CREAT, 0644);
			EXPECT_GE(file, 0);
			close(file);
			if (level > 0) {
				deepest_ += "/d";
			}
		}
		close(fd);
	}
	// The path of the z.gb that the walk gives as its index'th task.
	[[nodiscard]] std::string file(std::size_t index) const
	{
		return deepest_.substr(0, deepest_.size() - 2 * index) + "/z.gb";
	}

	const std::size_t depth_;

private:
	std::string deepest_;
};

// The open file limit lowered while it lives.
class FileLimit {
public:
	explicit FileLimit(rlim_t files)
	{
		getrlimit(RLIMIT_NOFILE, &saved_);
		rlimit lower = saved_;
		lower.rlim_cur = std::min(files, saved_.rlim_cur);
		setrlimit(RLIMIT_NOFILE, &lower);
	}
	~FileLimit()
	{
		setrlimit(RLIMIT_NOFILE, &saved_);
	}
	FileLimit(const FileLimit &) = delete;
	FileLimit &operator=(const FileLimit &) = delete;

private:
	rlimit saved_{};
};

// Far deeper than a call for each level would go in a thread's stack, and
// than the descriptors of one folder each would reach: every level is
// walked, with few folders open at any time.
TEST_P(Walk, DeepTree)
{
	const Chain chain("t", 20000);
	for (const bool follow : {false, true}) {
		options_.follow = follow;
		options_.paths = {"t"};
		const FileLimit limit(256);
		std::size_t given = 0;
		std::size_t open = 0;
		std::vector<std::string> wrong;
		scan::walk(options_, GetParam().readers, [&](scan::Task &&t) {
			open = std::max(open, scan::Folder::live());
			if (t.kind != scan::Kind::Image || t.path != chain.file(given)) {
				wrong.push_back(said(t).substr(0, 200));
			}
			++given;
			return wrong.size() < 5 ? scan::Flow::Continue : scan::Flow::Stop;
		});
		EXPECT_EQ(wrong, Lines{});
		EXPECT_EQ(given, chain.depth_);
		// The deepest folders and those read ahead, whatever the depth.
		EXPECT_LE(open, 100U);
		EXPECT_EQ(scan::Folder::live(), 0U);
	}
}

// A folder above the held ones that is moved meanwhile is not walked on:
// through its child's "..", whatever is there now is not it.
TEST_P(Walk, DeepFolderMoved)
{
	const Chain chain("t", 100);
	std::string level60 = "t";
	for (int i = 1; i <= 60; ++i)
		level60 += "/d";
	const Lines got = walk({"t"}, [&](const scan::Task &t) {
		if (t.path == chain.file(0)) {
			fs::rename(level60, "t/moved");
		}
	});
	ASSERT_GE(got.size(), 41U);
	for (std::size_t i = 0; i < 40; ++i)
		EXPECT_EQ(got[i], "image " + chain.file(i)) << i;
	// Its parent and theirs are not reached again: each is said to have
	// failed, and none of their files is taken from another folder.
	const std::string parent = level60.substr(0, level60.size() - 2);
	EXPECT_EQ(got[40], "failed folder " + parent + ": changed during the walk");
	for (std::size_t i = 40; i < got.size(); ++i)
		EXPECT_EQ(got[i].rfind("failed folder ", 0), 0U) << got[i];
}

// With -L, folders entered through links cannot be reached again through
// "..": they stay open, as many as the budget lets the walk hold, and a
// folder past that fails rather than exceed the process's limit.
TEST_P(Walk, DeepThroughLinks)
{
	const std::size_t folders = 300;
	for (std::size_t i = 0; i < folders; ++i) {
		put("t/f" + std::to_string(i) + "/z.gb");
		if (i + 1 < folders) {
			fs::create_directory_symlink("../f" + std::to_string(i + 1),
						     "t/f" + std::to_string(i) + "/n");
		}
	}
	options_.follow = true;
	const FileLimit limit(128);
	options_.paths = {"t/f0"};
	std::size_t images = 0;
	std::size_t open = 0;
	Lines failed;
	scan::walk(options_, GetParam().readers, [&](scan::Task &&t) {
		open = std::max(open, scan::Folder::live());
		if (t.kind == scan::Kind::Failure) {
			failed.push_back(t.reason);
		} else {
			++images;
		}
		return scan::Flow::Continue;
	});
	ASSERT_EQ(failed.size(), 1U);
	EXPECT_EQ(failed[0], "nested too deep: its folders cannot all be held open");
	EXPECT_GE(images, 32U);
	EXPECT_LT(open, 128U);
}

INSTANTIATE_TEST_SUITE_P(Modes, Walk,
			 testing::Values(Mode{"Alone", {0, false}}, Mode{"ReadAhead", {4, true}}),
			 [](const testing::TestParamInfo<Mode> &param) {
				 return std::string(param.param.name);
			 });

} // namespace
