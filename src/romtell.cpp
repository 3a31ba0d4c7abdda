// romtell: tells a GBDK-built Game Boy ROM image from any other by the 16
// bytes at offset 16, in one line on standard output and in the exit status.
#include "signature.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

// Binary mode is Windows' alone; O_NOCTTY is POSIX's alone.
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

namespace {

// The exit statuses are the machine-readable verdict; scripts depend on
// these exact numbers.
enum Status : int {
	Gbdk = 0,
	Asm = 1,
	Error = 2,
};

using romtell::HeaderOffset;
using romtell::HeaderSize;

#ifndef _WIN32
// A 32-bit build without large-file support fails to open any image over
// 2 GiB (EOVERFLOW), a failure where a verdict was due; make that a build
// failure instead.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "build with _FILE_OFFSET_BITS=64");
#endif

int classify(int argc, const char *const *argv)
{
	if (argc != 2) {
		std::fputs("usage: ROMTELL rom.gb\n", stdout);
		return Error;
	}
	const char *path = argv[1];

	// O_NOCTTY: a session leader without a terminal (a daemon, setsid) that
	// is handed one must not adopt it, or the terminal's hangup would kill
	// the run with SIGHUP before any verdict.
	const int rom = open(path, O_RDONLY | O_BINARY | O_NOCTTY);
	if (rom < 0) {
		std::printf("Error opening file: %s\n", path);
		return Error;
	}

	// Ask the open handle, not the path, what was opened, so that nothing
	// can swap it in between. POSIX lets a directory be opened for reading
	// and only fails the read: refuse it as an open failure, as Windows does.
	struct stat info = {};
	const bool known = fstat(rom, &info) == 0;
	if (known && S_ISDIR(info.st_mode)) {
		close(rom);
		std::printf("Error opening file: %s\n", path);
		return Error;
	}

	// A regular file or a block device is positioned at byte 16; anything
	// else (a pipe, a FIFO, a terminal, a character device), or a file that
	// could not be positioned, is read from its start. head holds the first
	// 32 bytes, of which the last 16 are the header; reached is how far
	// into them the input went.
	std::array<unsigned char, 2 * HeaderSize> head{};
	std::size_t reached = 0;
	bool failed = false;
	const bool seekable = known && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
	if (seekable && lseek(rom, HeaderOffset, SEEK_SET) == HeaderOffset) {
		reached = HeaderOffset;
	}
	// Read on until byte 32, stopping at the first end of input or error. A
	// file system may answer a read with fewer bytes than asked before the
	// end of a file (FUSE, network file systems): the next read goes on
	// from there. On a local disk a short read comes only at the end, so a
	// whole image takes one read. Input that ends before byte 32 has ended:
	// reading again would wait on a terminal after its ^D, or take a later
	// FIFO writer's bytes as this one's.
	while (reached < head.size()) {
		const auto got = read(rom, head.data() + reached,
				      static_cast<unsigned>(head.size() - reached));
		if (got <= 0) {
			failed = got < 0;
			break;
		}
		reached += static_cast<std::size_t>(got);
	}
	// Closed before anything about the read is reported.
	close(rom);

	if (failed) {
		std::fputs("Error reading header!\n", stdout);
		return Error;
	}
	const std::size_t got = reached > HeaderSize ? reached - HeaderSize : 0;
	if (!romtell::isGbdk(head.data() + HeaderOffset, got)) {
		std::printf("%40s -- ASM\n", path);
		return Asm;
	}
	std::printf("%40s -- GBDK\n", path);
	return Gbdk;
}

} // namespace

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
	return classify(argc, argv);
}
