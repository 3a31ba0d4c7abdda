/*
 * Starts a program, waits for it under a deadline and gathers its output, status and ending
 * signal. run hands the work to spawnAndWait, which has one body for Windows and one for POSIX;
 * both send output to fixed files in the current directory, which run reads back once the process
 * has ended. The rest finds the programs under test, puts the launcher's words before them, and
 * probes what the system allows: tools on PATH, folders open to other users, pseudo-terminals. The
 * current directory must therefore stay the same from the start of a run to its end.
 */
#include "run.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace romtell::test {

namespace {

// Each run reuses these names, so a result has to be read before the next run in the same folder
// starts.
constexpr const char *OutFile = "romtell-test.out";
constexpr const char *ErrFile = "romtell-test.err";

struct Ended {
	int status;
	int signal;
	std::chrono::milliseconds afterSignal{0};
};

#ifdef _WIN32

// The quoting that the C runtime's argv parser undoes: backslashes are
// literal unless they precede a quote.
std::string quote(const std::string &arg)
{
	// An empty argument still needs quotes, or it would vanish from the command line.
	if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos)
		return arg;
	std::string q = "\"";
	std::size_t slashes = 0;
	for (char c : arg) {
		if (c == '\\') {
			++slashes;
			continue;
		}
		// Before a quote the backslashes are doubled and one more escapes the quote: a\"b has one,
		// so three are written. Before other characters they are written as counted.
		q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
		slashes = 0;
		q += c;
	}
	// Trailing backslashes are doubled so that the last does not escape the closing quote.
	q.append(2 * slashes, '\\');
	return q + '"';
}

HANDLE createInheritable(const char *path)
{
	// TRUE makes the handle inheritable, without which the child could not write to it.
	SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
	HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
			       FILE_ATTRIBUTE_NORMAL, nullptr);
	if (h == INVALID_HANDLE_VALUE)
		throw std::runtime_error(std::string("cannot create ") + path);
	return h;
}

Ended spawnAndWait(const std::vector<std::string> &argv, const Spawn &how)
{
	if (how.stdoutMode != Stdout::Capture || how.newSession)
		throw std::runtime_error(
			"only a plain run with captured output is supported on Windows");
	std::string line;
	for (const auto &a : argv) {
		if (!line.empty())
			line += ' ';
		line += quote(a);
	}

	STARTUPINFOA si{};
	si.cb = sizeof si;
	si.dwFlags = STARTF_USESTDHANDLES;
	si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
	si.hStdOutput = createInheritable(OutFile);
	si.hStdError = createInheritable(ErrFile);
	PROCESS_INFORMATION pi{};
	const BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
				       nullptr, &si, &pi);
	CloseHandle(si.hStdOutput);
	CloseHandle(si.hStdError);
	if (!ok)
		throw std::runtime_error("cannot start " + line);
	if (how.meanwhile)
		how.meanwhile();
	if (WaitForSingleObject(pi.hProcess, DeadlineSeconds * 1000) == WAIT_TIMEOUT) {
		// Gives 137, the status that a SIGKILL yields on POSIX. The wait after it lets the process
		// finish ending before its exit code is read.
		TerminateProcess(pi.hProcess, 128 + 9);
		WaitForSingleObject(pi.hProcess, INFINITE);
	}
	DWORD code = 0;
	GetExitCodeProcess(pi.hProcess, &code);
	CloseHandle(pi.hProcess);
	CloseHandle(pi.hThread);
	return {static_cast<int>(code), 0};
}

#else

Ended spawnAndWait(const std::vector<std::string> &argv, const Spawn &how)
{
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	std::array<int, 2> pipeFds{-1, -1};
	switch (how.stdoutMode) {
	case Stdout::Capture:
		posix_spawn_file_actions_addopen(&fa, 1, OutFile, O_WRONLY | O_CREAT | O_TRUNC,
						 0644);
		break;
	case Stdout::Closed:
		// Removes an earlier run's capture, which run would otherwise read back as this one's
		// output.
		std::remove(OutFile);
		posix_spawn_file_actions_addclose(&fa, 1);
		break;
	case Stdout::Full:
		std::remove(OutFile);
		posix_spawn_file_actions_addopen(&fa, 1, "/dev/full", O_WRONLY, 0);
		break;
	case Stdout::Broken:
		std::remove(OutFile);
		if (pipe(pipeFds.data()) != 0)
			throw std::runtime_error("cannot make a pipe");
		// With the read end closed before the program starts, its first write already finds no
		// reader. The child moves the write end to descriptor 1 and closes the spare.
		close(pipeFds[0]);
		posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
		posix_spawn_file_actions_addclose(&fa, pipeFds[1]);
		break;
	}
	posix_spawn_file_actions_addopen(&fa, 2, ErrFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);

	std::vector<char *> args;
	// The pointers borrow from argv, which outlives the spawn.
	for (const auto &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);

	// The program starts with SIGPIPE and SIGXFSZ as a shell would give
	// them, whatever the test runner itself does with the signals.
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	sigset_t defaults;
	sigemptyset(&defaults);
	sigaddset(&defaults, SIGPIPE);
	sigaddset(&defaults, SIGXFSZ);
	posix_spawnattr_setsigdefault(&attr, &defaults);
	// A process group of its own, so that a run past its deadline can be
	// killed together with whatever it started (a FIFO writer, say).
	short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
	if (how.newSession) {
#ifdef POSIX_SPAWN_SETSID
		// Replaces the process group flag instead of joining it: a session leader already leads a
		// group of its own, and setpgid on one fails.
		flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID;
#else
		throw std::runtime_error("posix_spawn cannot start a session here");
#endif
	}
	posix_spawnattr_setflags(&attr, flags);
	// Group 0 means the child's own pid, which is what lets kill(-pid) reach the whole group
	// later.
	posix_spawnattr_setpgroup(&attr, 0);

	pid_t pid = 0;
	const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
	posix_spawnattr_destroy(&attr);
	posix_spawn_file_actions_destroy(&fa);
	// The child has its own copy by now; this closes the parent's.
	if (pipeFds[1] >= 0)
		close(pipeFds[1]);
	if (rc != 0)
		throw std::runtime_error("cannot start " + argv[0]);
	if (how.meanwhile)
		how.meanwhile();
	std::chrono::steady_clock::time_point signalled{};
	if (how.signal != 0) {
		std::this_thread::sleep_for(how.signalAfter);
		signalled = std::chrono::steady_clock::now();
		// Goes to the program alone, not to its group, unlike the kill at the deadline.
		kill(pid, how.signal);
	}

	// The clock starts here, after meanwhile and the signal's delay: with signalAfter at 500 ms,
	// the program may live about 30.5 seconds.
	const auto deadline =
		std::chrono::steady_clock::now() + std::chrono::seconds(DeadlineSeconds);
	int ws = 0;
	for (;;) {
		// WNOHANG returns at once, so that the loop can test the deadline between polls. An
		// interrupted call is simply tried again.
		const pid_t done = waitpid(pid, &ws, WNOHANG);
		if (done == pid)
			break;
		if (done < 0 && errno != EINTR)
			throw std::runtime_error("cannot wait for " + argv[0]);
		if (std::chrono::steady_clock::now() > deadline) {
			// The negative pid addresses the group, or the session leader's group with newSession.
			// The waitpid after it reaps the child and fills ws, so the caller sees signal 9 and
			// status 137.
			kill(-pid, SIGKILL);
			waitpid(pid, &ws, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	// Measured when the poll notices the end, so it can run some 2 ms or more over the true time.
	const auto after = how.signal != 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(
						     std::chrono::steady_clock::now() - signalled)
					   : std::chrono::milliseconds(0);
	// A program ended by SIGPIPE (13) gives status 141. One that exits with 141 gives the same
	// status but signal 0, which tells them apart.
	if (WIFSIGNALED(ws))
		return {128 + WTERMSIG(ws), WTERMSIG(ws), after};
	return {WEXITSTATUS(ws), 0, after};
}

#endif

} // namespace

Outcome run(const std::vector<std::string> &argv, const Spawn &how)
{
	Outcome o;
	const Ended ended = spawnAndWait(argv, how);
	o.status = ended.status;
	o.signal = ended.signal;
	o.afterSignal = ended.afterSignal;
	// For modes other than Capture the file was removed, so out is empty.
	o.out = readFile(OutFile);
	o.err = readFile(ErrFile);
	return o;
}

// Mirrors the conditions under which spawnAndWait throws for a mode it cannot offer; a change to
// one needs the same change in the other.
bool supported(const Spawn &how)
{
#ifdef _WIN32
	return how.stdoutMode == Stdout::Capture && !how.newSession;
#elif defined(POSIX_SPAWN_SETSID)
	(void)how;
	return true;
#else
	return !how.newSession;
#endif
}

std::string readFile(const std::string &path)
{
	// Binary mode keeps CR LF as written, so that cases can compare exact bytes on Windows too.
	std::ifstream in(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string programPath()
{
#ifdef _WIN32
	// The build's own path is a Unix one that wine would not take.
	std::string self(MAX_PATH, '\0');
	// The call returns the length of the name, which trims the buffer's padding.
	self.resize(GetModuleFileNameA(nullptr, self.data(), MAX_PATH));
	return (std::filesystem::path(self).parent_path() / ROMTELL_EXE_NAME).string();
#else
	const char *other = std::getenv("ROMTELL_PROGRAM");
	// A variable that is set but empty counts as unset.
	return other != nullptr && *other != '\0' ? other : ROMTELL_EXE_PATH;
#endif
}

#ifdef ROMTELL_SCAN_EXE_PATH
std::string scanProgramPath()
{
#ifdef _WIN32
	// Beside the suite, as romtell is: the build's path is a Unix one.
	std::string self(MAX_PATH, '\0');
	self.resize(GetModuleFileNameA(nullptr, self.data(), MAX_PATH));
	return (std::filesystem::path(self).parent_path() / "romtell-scan.exe").string();
#else
	const char *other = std::getenv("ROMTELL_SCAN_PROGRAM");
	return other != nullptr && *other != '\0' ? other : ROMTELL_SCAN_EXE_PATH;
#endif
}
#endif

namespace {

// Splits at line feeds and drops empty words: "valgrind\n-q\n" gives two words, and a variable
// that is unset or holds only line feeds gives none.
std::vector<std::string> launcherWords()
{
	std::vector<std::string> words;
	const char *env = std::getenv("ROMTELL_LAUNCHER");
	std::string word;
	for (const char *p = env ? env : ""; *p != '\0'; ++p) {
		if (*p != '\n') {
			word += *p;
		} else if (!word.empty()) {
			words.push_back(word);
			word.clear();
		}
	}
	// The last word needs no line feed after it.
	if (!word.empty())
		words.push_back(word);
	return words;
}

} // namespace

std::vector<std::string> program(const std::string &path)
{
	std::vector<std::string> words = launcherWords();
	words.push_back(path);
	return words;
}

bool launched()
{
	return !launcherWords().empty();
}

bool launchedBy(const std::string &name)
{
	// Matches any part of a word, so "qemu" is found in "/usr/bin/qemu-arm".
	for (const auto &word : launcherWords())
		if (word.find(name) != std::string::npos)
			return true;
	return false;
}

#ifdef ROMTELL_SCAN_EXE_PATH
Outcome scan(const std::vector<std::string> &args, const Spawn &how,
	     const std::vector<std::string> &before)
{
	// The words of before lead, so that a tool such as strace starts the launcher, which in turn
	// starts the program.
	std::vector<std::string> cmd = before;
	const auto prog = program(scanProgramPath());
	cmd.insert(cmd.end(), prog.begin(), prog.end());
	cmd.insert(cmd.end(), args.begin(), args.end());
	return run(cmd, how);
}
#endif

bool onPath(const std::string &name)
{
#ifdef _WIN32
	const char separator = ';';
	const std::string file = name + ".exe";
#else
	const char separator = ':';
	const std::string &file = name;
#endif
	const char *path = std::getenv("PATH");
	std::string dirs = path ? path : "";
	// Walks the entries by position: "/a::/b" gives "/a", an empty entry that is skipped, and
	// "/b". After the last one, start is size + 1, which ends the loop.
	for (std::size_t start = 0; start <= dirs.size();) {
		std::size_t end = dirs.find(separator, start);
		if (end == std::string::npos)
			end = dirs.size();
		const std::string dir = dirs.substr(start, end - start);
		std::error_code ignored;
		if (!dir.empty() &&
		    std::filesystem::is_regular_file(std::filesystem::path(dir) / file, ignored))
			return true;
		start = end + 1;
	}
	return false;
}

#ifndef _WIN32
namespace {

// Whether others may pass through every folder down to folder: one that only
// its owner may enter (a TMPDIR under /root, say) keeps the unprivileged
// user from what lies below.
bool othersPass(const std::filesystem::path &folder)
{
	// Expects an absolute path, as both callers give: a relative one would run out before the
	// folders above it were checked.
	for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
		struct stat st {};
		if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0)
			return false;
		// The root's parent is the root itself, so without this break the loop would not end.
		if (p == p.root_path())
			break;
	}
	return true;
}

// Whether the file system that holds path lets programs on it run: a TMPDIR
// is often mounted noexec.
bool runsFrom(const std::filesystem::path &path)
{
	struct statvfs mounted {};
	return statvfs(path.c_str(), &mounted) == 0 && (mounted.f_flag & ST_NOEXEC) == 0;
}

} // namespace
#endif

bool othersReachScratch()
{
#ifdef _WIN32
	return true;
#else
	return othersPass(std::filesystem::current_path());
#endif
}

std::string programForOthers(const std::string &path)
{
#ifdef _WIN32
	return path;
#else
	namespace fs = std::filesystem;
	const fs::path where = fs::absolute(path);
	struct stat st {};
	// Three things must hold: the file's own execute bit for others, passage through the folders
	// above it, and a mount that runs programs.
	if (stat(where.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) != 0 &&
	    othersPass(where.parent_path()) && runsFrom(where))
		return where.string();
	const fs::path here = fs::current_path();
	if (!othersPass(here) || !runsFrom(here))
		return "";
	const fs::path copy = here / (where.filename().string() + "-copy");
	std::error_code ignored;
	// A copy already there is used as it stands, so repeated calls return the same path. For a
	// program named romtell it is romtell-copy.
	if (!fs::exists(copy, ignored)) {
		fs::copy_file(where, copy);
		// Sets mode 0755, so that others may read and run the copy whatever mode it was created
		// with.
		fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read |
					      fs::perms::group_exec | fs::perms::others_read |
					      fs::perms::others_exec);
	}
	return copy.string();
#endif
}

// Whether a pseudo-terminal can be made: /dev/ptmx alone is not enough (a
// chroot with /dev but no /dev/pts has it and makes none).
bool ptys()
{
#ifdef _WIN32
	return false;
#else
	// O_NOCTTY keeps the terminal from becoming the test runner's controlling one.
	const int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0)
		return false;
	// The slave's name is asked for only after grantpt and unlockpt have both succeeded.
	const char *slave =
		grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
	std::error_code ignored;
	// Looked up while the master is still open, since closing it can take the slave's node away.
	const bool made = slave != nullptr && std::filesystem::exists(slave, ignored);
	close(master);
	return made;
#endif
}

} // namespace romtell::test
