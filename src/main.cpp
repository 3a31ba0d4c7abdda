#include "romtell.h"

#include <csignal>

int main(int argc, char *argv[])
{
	// A reader that has gone away, or a file-size limit on the file that
	// standard output goes to, must not take the verdict with it: the write
	// just fails (EPIPE, EFBIG), and the status still says GBDK, ASM or
	// failure.
#ifdef SIGPIPE
	std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
	std::signal(SIGXFSZ, SIG_IGN);
#endif
	// Returning (not calling _exit) lets exit() flush stdout.
	return romtell::classify(argc, argv, stdout);
}
