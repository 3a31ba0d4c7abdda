// The system layer's one convention, held call by call: each says its
// error as its return (0, or an errno value) and gives nothing where it
// failed; a descriptor is closed once, by whoever holds it last; a call
// that a signal cuts short is made again, unless the run is stopping.
#include "scan/scan.h"
#include "scan/system.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
namespace sys = scan::sys;

std::string errorName(int error)
{
	return error == 0 ? "0" : std::strerror(error);
}

// f and g files, d a folder, links to each and to nowhere; the folder
// opened through the layer, as the program opens its own.
class Scratch : public testing::Test {
protected:
	void SetUp() override
	{
		std::string tmpl = (fs::temp_directory_path() / "romtell-system-XXXXXX").string();
		ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
		root = tmpl;
		std::ofstream(root / "f") << "abc";
		std::ofstream(root / "g") << "def";
		fs::create_directory(root / "d");
		fs::create_symlink("f", root / "lf");
		fs::create_symlink("d", root / "ld");
		fs::create_symlink("nowhere", root / "dangling");
		ASSERT_EQ(sys::openPath(root.string(), sys::AsFolder, folder), 0);
	}
	void TearDown() override
	{
		folder.close();
		std::error_code ignored;
		fs::remove_all(root, ignored);
	}

	fs::path root;
	sys::Fd folder;
};

// ---- Each call's error ------------------------------------------------------

struct Call {
	const char *label;
	// The call's error, or -1 where it gave something it should not have.
	std::function<int(int folder, const fs::path &root)> call;
	int error;
};

void PrintTo(const Call &c, std::ostream *os)
{
	*os << c.label;
}

// An open's error, and a descriptor only where there is none.
int opened(int error, const sys::Fd &fd)
{
	return (error == 0) == fd.valid() ? error : -1;
}

// A descriptor given to an open to fill: one that failed leaves none.
sys::Fd held()
{
	return sys::Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

int openAt(int folder, const char *name, unsigned how)
{
	sys::Fd fd = held();
	return opened(sys::openAt(folder, name, how, fd), fd);
}

int openPath(const fs::path &path, unsigned how)
{
	sys::Fd fd = held();
	return opened(sys::openPath(path.string(), how, fd), fd);
}

int createAt(int folder, const char *name)
{
	sys::Fd fd = held();
	return opened(sys::createAt(folder, name, fd), fd);
}

// What infoAt says of the name, which must be of the type wanted.
int infoAt(int folder, const char *name, bool follow, sys::Type want)
{
	sys::Info info;
	const int error = sys::infoAt(folder, name, follow, info);
	return error != 0 || info.type == want ? error : -1;
}

constexpr unsigned Folder = sys::AsFolder;
constexpr unsigned FollowedFolder = sys::AsFolder | sys::Follow;

// g renamed over f: f holds g's bytes after, and g is gone.
int replaced(int folder, const fs::path &root)
{
	const int error = sys::replaceAt(folder, "g", "f");
	std::string held;
	std::ifstream(root / "f") >> held;
	return error != 0 || (held == "def" && !fs::exists(root / "g")) ? error : -1;
}

// A folder of the program's own: no one but its user may enter it, whatever
// the umask lets.
int madeOwn(const fs::path &root)
{
	const int error = sys::makeOwnFolder((root / "own").string());
	sys::Info info;
	return error != 0 || (sys::infoPath((root / "own").string(), info) == 0 &&
			      info.type == sys::Type::Folder && (info.mode & 077U) == 0)
		       ? error
		       : -1;
}

// The folder locked on one descriptor, given back a while later; a wait on
// another descriptor lasts until then, and holds the lock in its turn.
// Should the giving back do nothing, the holder's descriptor is closed,
// which lets go all the same, so that the wait ends.
int lockedInTurn(const fs::path &root)
{
	sys::Fd holder;
	sys::Fd waiter;
	sys::Fd third;
	if (sys::openPath(root.string(), Folder, holder) != 0 ||
	    sys::openPath(root.string(), Folder, waiter) != 0 ||
	    sys::openPath(root.string(), Folder, third) != 0 ||
	    sys::lockFolder(holder.get()) != 0) {
		return -1;
	}
	std::atomic<bool> done{false};
	std::atomic<int> unlocked{-1};
	std::thread later([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		unlocked = sys::unlockFolder(holder.get());
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
		while (!done && std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		static_cast<void>(holder.close());
	});
	const auto began = std::chrono::steady_clock::now();
	const int error = sys::lockFolderWaiting(waiter.get());
	const auto waited = std::chrono::steady_clock::now() - began;
	done = true;
	later.join();
	if (error != 0) {
		return error;
	}
	const bool inTurn = unlocked == 0 && waited >= std::chrono::milliseconds(150) &&
			    waited < std::chrono::seconds(2);
	const bool held = sys::lockFolder(third.get()) == EWOULDBLOCK;
	const bool givenBack =
		sys::unlockFolder(waiter.get()) == 0 && sys::lockFolder(third.get()) == 0;
	return inTurn && held && givenBack ? 0 : -1;
}

class Calls : public Scratch, public testing::WithParamInterface<Call> {};

TEST_P(Calls, SayTheirError)
{
	const Call &c = GetParam();
	EXPECT_EQ(errorName(c.call(folder.get(), root)), errorName(c.error));
}

INSTANTIATE_TEST_SUITE_P(
	Table, Calls,
	testing::Values(
		// Nothing at the name.
		Call{"OpenMissing", [](int d, auto &) { return openAt(d, "x", sys::AsFile); },
		     ENOENT},
		Call{"OpenMissingFolder", [](int d, auto &) { return openAt(d, "x", Folder); },
		     ENOENT},
		Call{"OpenPathMissing", [](int, auto &r) { return openPath(r / "x", sys::Follow); },
		     ENOENT},
		Call{"InfoMissing",
		     [](int d, auto &) { return infoAt(d, "x", false, sys::Type::File); }, ENOENT},
		Call{"InfoPathMissing",
		     [](int, auto &r) {
			     sys::Info facts;
			     return sys::infoPath((r / "x").string(), facts);
		     },
		     ENOENT},
		Call{"RealPathMissing",
		     [](int, auto &r) {
			     std::string real = "kept";
			     const int error = sys::realPath((r / "x").string(), real);
			     return real.empty() ? error : -1;
		     },
		     ENOENT},
		Call{"RemoveMissing", [](int d, auto &) { return sys::removeAt(d, "x"); }, ENOENT},
		Call{"RemoveFolderMissing",
		     [](int d, auto &) { return sys::removeFolderAt(d, "x"); }, ENOENT},
		Call{"RenameMissing",
		     [](int d, auto &) { return sys::renameNoReplace(d, "x", d, "y"); }, ENOENT},
		Call{"LinkMissing", [](int d, auto &) { return sys::linkAt(d, "x", d, "y"); },
		     ENOENT},
		Call{"CreateInMissing", [](int d, auto &) { return createAt(d, "x/y"); }, ENOENT},
		Call{"MakeFolderInMissing",
		     [](int d, auto &) { return sys::makeFolderAt(d, "x/y", false); }, ENOENT},
		Call{"MakeOwnFolderInMissing",
		     [](int, auto &r) { return sys::makeOwnFolder((r / "x/y").string()); }, ENOENT},
		Call{"ReplaceMissing", [](int d, auto &) { return sys::replaceAt(d, "x", "f"); },
		     ENOENT},
		Call{"InfoPathAsItIsMissing",
		     [](int, auto &r) {
			     sys::Info facts;
			     return sys::infoPathNoFollow((r / "x").string(), facts);
		     },
		     ENOENT},
		// A link: seen as one, and followed only where asked.
		Call{"OpenLink", [](int d, auto &) { return openAt(d, "lf", sys::AsFile); }, ELOOP},
		Call{"OpenLinkFollowed", [](int d, auto &) { return openAt(d, "lf", sys::Follow); },
		     0},
		// Not a folder before it is a link: O_DIRECTORY is checked first.
		Call{"OpenLinkToFolder", [](int d, auto &) { return openAt(d, "ld", Folder); },
		     ENOTDIR},
		Call{"OpenLinkToFolderFollowed",
		     [](int d, auto &) { return openAt(d, "ld", FollowedFolder); }, 0},
		Call{"OpenDanglingFollowed",
		     [](int d, auto &) { return openAt(d, "dangling", sys::Follow); }, ENOENT},
		Call{"OpenPathLink", [](int, auto &r) { return openPath(r / "lf", sys::AsFile); },
		     ELOOP},
		Call{"OpenPathLinkFollowed",
		     [](int, auto &r) { return openPath(r / "lf", sys::Follow); }, 0},
		Call{"InfoLink",
		     [](int d, auto &) { return infoAt(d, "lf", false, sys::Type::Link); }, 0},
		Call{"InfoLinkFollowed",
		     [](int d, auto &) { return infoAt(d, "lf", true, sys::Type::File); }, 0},
		Call{"InfoPathLinkAsItIs",
		     [](int, auto &r) {
			     sys::Info facts;
			     const int error = sys::infoPathNoFollow((r / "ld").string(), facts);
			     return error != 0 || facts.type == sys::Type::Link ? error : -1;
		     },
		     0},
		Call{"InfoDanglingFollowed",
		     [](int d, auto &) { return infoAt(d, "dangling", true, sys::Type::File); },
		     ENOENT},
		Call{"CreateOverLink", [](int d, auto &) { return createAt(d, "dangling"); },
		     EEXIST},
		// A file where a folder is wanted.
		Call{"OpenFileAsFolder", [](int d, auto &) { return openAt(d, "f", Folder); },
		     ENOTDIR},
		Call{"OpenInFile", [](int d, auto &) { return openAt(d, "f/x", sys::AsFile); },
		     ENOTDIR},
		Call{"InfoInFile",
		     [](int d, auto &) { return infoAt(d, "f/x", false, sys::Type::File); },
		     ENOTDIR},
		Call{"RemoveFileAsFolder",
		     [](int d, auto &) { return sys::removeFolderAt(d, "f"); }, ENOTDIR},
		Call{"CreateInFile", [](int d, auto &) { return createAt(d, "f/x"); }, ENOTDIR},
		// A name taken: never replaced.
		Call{"CreateTaken", [](int d, auto &) { return createAt(d, "f"); }, EEXIST},
		Call{"RenameTaken",
		     [](int d, auto &) { return sys::renameNoReplace(d, "g", d, "f"); }, EEXIST},
		Call{"LinkTaken", [](int d, auto &) { return sys::linkAt(d, "g", d, "f"); },
		     EEXIST},
		Call{"MakeFolderTaken",
		     [](int d, auto &) { return sys::makeFolderAt(d, "d", false); }, EEXIST},
		Call{"MakeOwnFolderTaken",
		     [](int, auto &r) { return sys::makeOwnFolder((r / "d").string()); }, EEXIST},
		// The program's own files alone: replaced where asked, and a
		// folder's lock waited for, then given back.
		Call{"ReplaceTaken", [](int d, auto &r) { return replaced(d, r); }, 0},
		Call{"MakeOwnFolder", [](int, auto &r) { return madeOwn(r); }, 0},
		Call{"LockWaitedFor", [](int, auto &r) { return lockedInTurn(r); }, 0},
		// A read that fails gives no bytes.
		Call{"ReadFolder",
		     [](int d, auto &) {
			     char byte = 0;
			     std::size_t got = 1;
			     const int error = sys::readAt(d, &byte, 1, 0, got);
			     return got == 0 ? error : -1;
		     },
		     EISDIR}),
	[](const testing::TestParamInfo<Call> &p) { return std::string(p.param.label); });

// ---- A descriptor closed once -------------------------------------------------

bool isOpen(int fd)
{
	return fcntl(fd, F_GETFD) != -1;
}

int openNull()
{
	const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
	EXPECT_GE(fd, 0) << std::strerror(errno);
	return fd;
}

// Handed on twice, it is closed by its last holder alone: the number, free
// again, is the next file's, which the holders before never close.
TEST(Descriptor, ClosedOnceByItsLastHolder)
{
	int number = -1;
	{
		sys::Fd first(openNull());
		number = first.get();
		{
			sys::Fd second(std::move(first));
			sys::Fd third;
			third = std::move(second);
			EXPECT_FALSE(first.valid());
			EXPECT_FALSE(second.valid());
			EXPECT_EQ(third.get(), number);
			EXPECT_TRUE(isOpen(number));
		}
		EXPECT_FALSE(isOpen(number)) << "not closed by its last holder";
		// The lowest free number: the one just freed.
		ASSERT_EQ(openNull(), number);
	}
	EXPECT_TRUE(isOpen(number)) << "closed again by a holder it was moved from";
	::close(number);
}

// One given another closes its own first; closed by hand, it is never
// closed again.
TEST(Descriptor, ReplacedOrClosedByHand)
{
	sys::Fd held(openNull());
	const int first = held.get();
	held = sys::Fd(openNull());
	EXPECT_FALSE(isOpen(first));
	const int second = held.get();
	EXPECT_EQ(held.close(), 0);
	EXPECT_FALSE(held.valid());
	EXPECT_FALSE(isOpen(second));
	ASSERT_EQ(openNull(), first);
	EXPECT_EQ(held.close(), 0);
	EXPECT_TRUE(isOpen(first));
	::close(first);
}

// ---- A call that a signal cuts short --------------------------------------------

std::atomic<int> alarms{0};

void onAlarm(int /*signal*/)
{
	alarms.fetch_add(1, std::memory_order_relaxed);
}

struct Interruption {
	const char *label;
	bool fifo;     // the open of a FIFO, waiting for its writer; else a read of a pipe
	bool stopping; // the run asked to stop
};

void PrintTo(const Interruption &c, std::ostream *os)
{
	*os << c.label;
}

// A signal whose handler does not ask for the calls it cuts short to be
// restarted, as a library's might not.
class Interrupted : public Scratch, public testing::WithParamInterface<Interruption> {
protected:
	void SetUp() override
	{
		Scratch::SetUp();
		struct sigaction action {};
		action.sa_handler = onAlarm;
		action.sa_flags = 0;
		sigemptyset(&action.sa_mask);
		ASSERT_EQ(sigaction(SIGALRM, &action, &was_), 0);
	}
	void TearDown() override
	{
		every(0);
		sigaction(SIGALRM, &was_, nullptr);
		scan::requestStop(0);
		Scratch::TearDown();
	}
	// Every so many microseconds, or never.
	static void every(long microseconds)
	{
		itimerval timer{};
		timer.it_interval.tv_usec = microseconds;
		timer.it_value.tv_usec = microseconds;
		ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
	}

private:
	struct sigaction was_ {};
};

// The writer comes a while after the call began, whatever it returned, so
// that a call made again for ever ends all the same.
void writeLater(const std::string &fifo, int pipeEnd)
{
	sigset_t alarm;
	sigemptyset(&alarm);
	sigaddset(&alarm, SIGALRM);
	pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	int fd = pipeEnd;
	if (!fifo.empty()) {
		// A reader that has gone leaves no writer waiting.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
		while ((fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
		       std::chrono::steady_clock::now() < deadline) {
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}
	// A FIFO's open ends as its writer comes; nothing is written to it, since
	// its reader may have gone by then, and a write would raise SIGPIPE.
	if (fd == pipeEnd) {
		EXPECT_EQ(::write(fd, "x", 1), 1);
	} else if (fd >= 0) {
		::close(fd);
	}
}

TEST_P(Interrupted, MadeAgainUnlessStopping)
{
	const Interruption &c = GetParam();
	if (c.stopping) {
		scan::requestStop(SIGTERM);
	}
	std::array<int, 2> ends{};
	ASSERT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
	const sys::Fd readEnd(ends[0]);
	const sys::Fd writeEnd(ends[1]);
	const std::string fifo = c.fifo ? (root / "fifo").string() : "";
	if (c.fifo) {
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	}
	alarms = 0;
	std::thread writer(writeLater, fifo, writeEnd.get());
	int error = 0;
	char byte = 0;
	std::size_t got = 0;
	every(5000);
	if (c.fifo) {
		sys::Fd opened;
		error = sys::openAt(folder.get(), "fifo", sys::AsFile, opened);
		EXPECT_EQ(opened.valid(), error == 0);
	} else {
		error = sys::readOn(readEnd.get(), &byte, 1, got);
	}
	every(0);
	const int interruptions = alarms.load();
	writer.join();
	EXPECT_GT(interruptions, 0) << "the call was never interrupted";
	if (c.stopping) {
		EXPECT_EQ(errorName(error), errorName(EINTR));
		EXPECT_EQ(got, 0U);
	} else {
		EXPECT_EQ(errorName(error), "0");
		EXPECT_EQ(got, c.fifo ? 0U : 1U);
	}
}

INSTANTIATE_TEST_SUITE_P(Table, Interrupted,
			 testing::Values(Interruption{"Read", false, false},
					 Interruption{"ReadStopping", false, true},
					 Interruption{"OpenFifo", true, false},
					 Interruption{"OpenFifoStopping", true, true}),
			 [](const testing::TestParamInfo<Interruption> &p) {
				 return std::string(p.param.label);
			 });

} // namespace
