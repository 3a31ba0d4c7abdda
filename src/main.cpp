#include "romtell.h"

int main(int argc, char *argv[])
{
	// Returning (not calling _exit) lets exit() flush stdout.
	return romtell::classify(argc, argv, stdout);
}
