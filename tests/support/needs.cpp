/*
 * Turns probes of the system into skip reasons, and builds the command words that go with them. A
 * case asks the why function first and calls asNobody or straced only when the reason is empty.
 */
#include "needs.h"

#include "run.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace romtell::test {

std::string whyNoPtys()
{
	return ptys() ? "" : "needs pseudo-terminals";
}

std::string whyNoSession()
{
	Spawn session;
	session.newSession = true;
	return ptys() && supported(session)
		       ? ""
		       : "needs pseudo-terminals and posix_spawn to start a session";
}

std::string whyNoTool(const std::string &tool, const std::string &package)
{
	return onPath(tool) ? "" : "needs " + tool + " (Debian: " + package + ")";
}

std::string whyLaunched(const std::string &what)
{
	return launched() ? "the " + what + " would be the launcher's" : "";
}

std::string whyNoStrace()
{
	// A missing strace is reported before a launcher, so only one reason is given at a time.
	const std::string why = whyNoTool("strace", "strace");
	return why.empty() ? whyLaunched("system calls") : why;
}

bool root()
{
#ifdef _WIN32
	return false;
#else
	return geteuid() == 0;
#endif
}

std::string whyNotAsNobody(const std::string &path)
{
	// programForOthers may copy the program into the current folder, so it is asked last, after
	// the cheaper checks have passed.
	if (onPath("setpriv") && othersReachScratch() && !programForOthers(path).empty())
		return "";
	return "needs setpriv to drop root, a scratch folder that others can reach (TMPDIR), "
	       "and a place they may run the program from: the build tree, or a TMPDIR not "
	       "mounted noexec";
}

std::vector<std::string> asNobody(const std::string &path, const std::vector<std::string> &between)
{
	std::vector<std::string> words = {"setpriv", "--reuid=65534", "--regid=65534",
					  "--clear-groups", "--"};
	words.insert(words.end(), between.begin(), between.end());
	// Resolves to the same path that whyNotAsNobody approved; had that given a reason, the path
	// here could be empty.
	const auto prog = program(programForOthers(path));
	words.insert(words.end(), prog.begin(), prog.end());
	return words;
}

std::vector<std::string> straced(const std::string &log, const std::vector<std::string> &options)
{
	// -f follows child processes, and -E sets the variable for the traced program.
	std::vector<std::string> words = {
		"strace", "-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=detect_leaks=0"};
	words.insert(words.end(), options.begin(), options.end());
	words.emplace_back("--");
	return words;
}

} // namespace romtell::test
