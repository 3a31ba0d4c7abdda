#include "romtell.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>

#include <sys/stat.h>
#include <sys/types.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace romtell {

namespace {

constexpr long HeaderOffset = 16;
constexpr std::size_t HeaderSize = 16;

// The eight single-bit masks from bit 7 down, then back up from bit 0.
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

} // namespace

int classify(int argc, const char *const *argv, std::FILE *out)
{
	if (argc != 2) {
		std::fputs("usage: ROMTELL rom.gb\n", out);
		return Error;
	}
	const char *path = argv[1];

	std::FILE *rom = openImage(path);
	if (rom == nullptr) {
		std::fprintf(out, "Error opening file: %s\n", path);
		return Error;
	}

	// Unbuffered, so the image sees one read of 16 bytes rather than a
	// buffer-sized read; a 4 GiB image then costs what a 32-byte one does.
	std::setvbuf(rom, nullptr, _IONBF, 0);

	// Linux lets a directory be opened for reading and only fails the read;
	// ask the open handle, not the path, so nothing can swap it in between.
	struct stat info = {};
	if (fstat(fileno(rom), &info) == 0 && S_ISDIR(info.st_mode)) {
		std::fclose(rom);
		std::fprintf(out, "Error opening file: %s\n", path);
		return Error;
	}

	// Bytes that never arrive (a file shorter than 32 bytes) stay zero; the
	// signature holds no zero byte, so such a file can only be ASM.
	// Read as 16 one-byte items: a partly read single item of 16 bytes
	// would have no defined value, and the file still sees one read.
	std::array<unsigned char, HeaderSize> header{};
	bool atHeader = std::fseek(rom, HeaderOffset, SEEK_SET) == 0;
	if (!atHeader) {
		// A pipe cannot seek: read past the first 16 bytes instead, or
		// they would be taken for the header. Input that ends (or fails)
		// in there has ended: reading again would wait on a terminal
		// after its ^D, or take a later FIFO writer's bytes as this one's.
		atHeader = std::fread(header.data(), 1, HeaderSize, rom) == HeaderSize;
		header.fill(0);
	}
	if (atHeader) {
		// How much arrived is deliberately not asked: what did not is zero.
		std::ignore = std::fread(header.data(), 1, HeaderSize, rom);
	}
	const bool failed = std::ferror(rom) != 0;
	std::fclose(rom);

	if (failed) {
		std::fputs("Error reading header!\n", out);
		return Error;
	}
	if (header != Signature) {
		std::fprintf(out, "%40s -- ASM\n", path);
		return Asm;
	}
	std::fprintf(out, "%40s -- GBDK\n", path);
	return Gbdk;
}

} // namespace romtell
