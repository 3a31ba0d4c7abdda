#include "romtell.h"

#include <csignal>

int main(int argc, char *argv[])
{
#ifdef SIGPIPE
	// A reader that has gone away must not take the verdict with it: the
	// write just fails, and the status still says GBDK, ASM or failure.
	std::signal(SIGPIPE, SIG_IGN);
#endif
	// Returning (not calling _exit) lets exit() flush stdout.
	return romtell::classify(argc, argv, stdout);
}
