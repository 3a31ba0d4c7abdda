// romtell: tells a GBDK-built Game Boy ROM image from any other by the 16
// bytes at offset 16, in one line on standard output and in the exit status.
#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>
#include <sys/types.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// The exit statuses are the machine-readable verdict; scripts depend on
// these exact numbers.
enum Status : int {
	Gbdk = 0,
	Asm = 1,
	Error = 2,
};

constexpr long HeaderOffset = 16;
constexpr std::size_t HeaderSize = 16;

// What GBDK's start-up code puts at offset 16: the eight single-bit masks
// from bit 7 down, then back up from bit 0.
constexpr std::array<unsigned char, HeaderSize> Signature = {
	0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, // bit 7 down to bit 0
	0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, // and back up
};

#ifndef _WIN32
// A 32-bit build without large-file support fails to open any image over
// 2 GiB (EOVERFLOW); make that a build failure rather than a wrong answer.
static_assert(sizeof(off_t) >= sizeof(std::int64_t), "build with _FILE_OFFSET_BITS=64");
#endif

std::FILE *openImage(const char *path)
{
#ifdef _WIN32
	return std::fopen(path, "rb");
#else
	// O_NOCTTY: a session leader without a terminal (a daemon, setsid) that
	// is handed one must not adopt it, or the terminal's hangup would kill
	// the run with SIGHUP before any verdict.
	const int handle = open(path, O_RDONLY | O_NOCTTY);
	if (handle < 0) {
		return nullptr;
	}
	std::FILE *rom = fdopen(handle, "rb");
	if (rom == nullptr) {
		close(handle);
	}
	return rom;
#endif
}

int classify(int argc, const char *const *argv)
{
	if (argc != 2) {
		std::fputs("usage: ROMTELL rom.gb\n", stdout);
		return Error;
	}
	const char *path = argv[1];

	std::FILE *rom = openImage(path);
	if (rom == nullptr) {
		std::printf("Error opening file: %s\n", path);
		return Error;
	}

	// Unbuffered, so the image sees one read of 16 bytes rather than a
	// buffer-sized read; a 4 GiB image then costs what a 32-byte one does.
	std::setvbuf(rom, nullptr, _IONBF, 0);

	// Ask the open handle, not the path, what was opened, so that nothing
	// can swap it in between. Linux lets a directory be opened for reading
	// and only fails the read: refuse it as the open would elsewhere.
	struct stat info = {};
	const bool known = fstat(fileno(rom), &info) == 0;
	if (known && S_ISDIR(info.st_mode)) {
		std::fclose(rom);
		std::printf("Error opening file: %s\n", path);
		return Error;
	}

	// Only files and disks can be positioned. Anything else (a pipe, a
	// FIFO, a terminal, a socket) is read through its first 16 bytes: on
	// Linux positioning it fails, but on Windows it is undefined and may
	// leave the stream at byte 0. Input that ends (or fails) in those bytes
	// has ended: reading again would wait on a terminal after its ^D, or
	// take a later FIFO writer's bytes as this one's. Should positioning a
	// file fail all the same, reading through reaches byte 16 as well.
	std::array<unsigned char, HeaderSize> header{};
	const bool seekable = known && (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode));
	bool atHeader = seekable && std::fseek(rom, HeaderOffset, SEEK_SET) == 0;
	if (!atHeader) {
		atHeader = std::fread(header.data(), 1, HeaderSize, rom) == HeaderSize;
	}
	// Read as 16 one-byte items, so that the count says how many arrived;
	// a header of which any byte is missing is not the signature.
	std::size_t arrived = 0;
	if (atHeader) {
		arrived = std::fread(header.data(), 1, HeaderSize, rom);
	}
	const bool failed = std::ferror(rom) != 0;
	// Closed before anything about the read is reported.
	std::fclose(rom);

	if (failed) {
		std::fputs("Error reading header!\n", stdout);
		return Error;
	}
	if (arrived != HeaderSize || header != Signature) {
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
