// Exchanges two names, atomically and as fast as the system allows, until
// killed: another user racing romtell-scan, with a folder or an image on
// one name and a symbolic link on the other.
//
//   swapper A B
#include <cstdio>

#include <fcntl.h>
#include <stdio.h>

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fputs("usage: swapper A B\n", stderr);
		return 2;
	}
	for (;;) {
		if (renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
			std::perror("renameat2");
			return 1;
		}
	}
}
