// Runs a program in a process of its own and collects what it left behind.
#pragma once

#include <string>
#include <vector>

namespace romtell::test {

enum class Stdout {
	Capture, // into a file that is read back
	Closed,  // the program starts with descriptor 1 closed
	Full,    // every write fails with ENOSPC (/dev/full)
	Broken,  // a pipe whose reader has gone: writes raise SIGPIPE
};

struct Outcome {
	std::string out;
	std::string err;
	int status = -1; // exit status, or 128 + signal
};

// argv[0] is looked up on PATH unless it holds a directory separator.
// Standard input is left as the test runner's. The capture files are
// written in the current directory.
Outcome run(const std::vector<std::string> &argv, Stdout mode = Stdout::Capture);

// Where the program under test lives: beside the test executable.
std::string programPath();

} // namespace romtell::test
