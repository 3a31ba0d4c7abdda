// What a case needs of the system it runs on, each said as the reason the
// case is skipped where the system lacks it: an empty string where it has
// it. Asked where the case runs, not where the suite was built.
#pragma once

#include <string>
#include <vector>

namespace romtell::test {

std::string whyNoPtys();
// A pseudo-terminal, and a session of the program's own to hand it to.
std::string whyNoSession();
// A program on PATH, and the Debian package that has it.
std::string whyNoTool(const std::string &tool, const std::string &package);
// The calls, reads or memory (what) of the program alone: no launcher.
std::string whyLaunched(const std::string &what);
// strace, counting the program's own system calls.
std::string whyNoStrace();

// Whether the suite runs as root, whom no file mode binds.
bool root();

// Under root, an unprivileged user (65534) who starts the program at path:
// setpriv to drop root, a scratch folder that others can reach, and a place
// they may run the program from.
std::string whyNotAsNobody(const std::string &path);
// The words that start it so: setpriv, then those between, then the
// program where it lies or from a copy in the scratch folder, through the
// launcher.
std::vector<std::string> asNobody(const std::string &path,
				  const std::vector<std::string> &between = {});

// The words before a program that strace runs with its log in log and the
// options given. LeakSanitizer cannot work under ptrace: a sanitized
// build is told not to look for leaks, which the other cases do.
std::vector<std::string> straced(const std::string &log, const std::vector<std::string> &options);

} // namespace romtell::test

// Skips the case for the reason given, unless it is empty.
#define ROMTELL_NEEDS(why)                                                                         \
	do {                                                                                       \
		if (const std::string romtellWhy = (why); !romtellWhy.empty())                     \
			GTEST_SKIP() << romtellWhy;                                                \
	} while (false)
