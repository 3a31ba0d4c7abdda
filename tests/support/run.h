// Runs a program in a process of its own and collects what it left behind.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace romtell::test {

enum class Stdout {
	Capture, // into a file that is read back
	Closed,  // the program starts with descriptor 1 closed
	Full,    // every write fails with ENOSPC (/dev/full)
	Broken,  // a pipe whose reader has gone: writes raise SIGPIPE
};

struct Spawn {
	Stdout stdoutMode = Stdout::Capture;
	// A session of its own, so a leader with no controlling terminal.
	bool newSession = false;
	// Called once the program has started, before waiting for it.
	std::function<void()> meanwhile;
	// POSIX systems: sent to the program that long after meanwhile has
	// returned, unless 0, as kill(1) or a terminal's ^C would send it.
	int signal = 0;
	std::chrono::milliseconds signalAfter{0};
};

struct Outcome {
	std::string out;
	std::string err;
	int status = -1; // exit status, or 128 + signal
	int signal = 0;  // the signal that ended it, or 0 where it exited
	// With Spawn::signal, how long the program took to end after it.
	std::chrono::milliseconds afterSignal{0};
};

// A run that has not ended by then is killed with all it started, so that
// a hanging case fails on its own instead of holding up the suite.
constexpr int DeadlineSeconds = 30;

// argv[0] is looked up on PATH unless it holds a directory separator.
// Standard input is left as the test runner's. The capture files are
// written in the current directory.
Outcome run(const std::vector<std::string> &argv, const Spawn &how = {});

// The whole of a file's bytes; empty if it cannot be read.
std::string readFile(const std::string &path);

// Whether run() can start a program that way on this system.
bool supported(const Spawn &how);

// Where the program under test lives, as the build put it; on POSIX systems
// ROMTELL_PROGRAM may name another build of it (the benchmark's).
std::string programPath();

// Where romtell-scan lives, as the build put it, in a suite built with
// ROMTELL_SCAN_EXE_PATH; ROMTELL_SCAN_PROGRAM may name another build of it.
std::string scanProgramPath();

// The words that start the program at path: the launcher named by
// ROMTELL_LAUNCHER (valgrind, an emulator; its words one a line, so that a
// word may hold a space), if any, then path. Every run of the
// program goes through here, so every case sees the same launcher.
std::vector<std::string> program(const std::string &path = programPath());

// Whether ROMTELL_LAUNCHER names a launcher: its own calls, reads and
// memory would then be counted with the program's.
bool launched();

// Whether ROMTELL_LAUNCHER's words hold name (an emulator's, say).
bool launchedBy(const std::string &name);

// romtell-scan with args, after the words before (strace, env, setpriv),
// through the launcher.
Outcome scan(const std::vector<std::string> &args, const Spawn &how = {},
	     const std::vector<std::string> &before = {});

// Whether a program of that name is on PATH.
bool onPath(const std::string &name);

// Whether others may pass through every folder down to the current one,
// which a case run as an unprivileged user needs.
bool othersReachScratch();

// The program at path as an unprivileged user can start it: where it lies,
// if others may reach it and run it there; else a copy in the current
// folder, made once, if they may run it from that. Empty when neither: a
// build tree that only its owner may enter, and a TMPDIR mounted noexec.
std::string programForOthers(const std::string &path);

// Whether a pseudo-terminal can be made.
bool ptys();

} // namespace romtell::test
