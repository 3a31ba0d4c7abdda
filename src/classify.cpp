#include "romtell.h"

#include <array>
#include <cstddef>

#include <sys/stat.h>

namespace romtell {

namespace {

constexpr long HeaderOffset = 16;
constexpr std::size_t HeaderSize = 16;

// The eight single-bit masks from bit 7 down, then back up from bit 0.
constexpr std::array<unsigned char, HeaderSize> Signature = {
	0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, // bit 7 down to bit 0
	0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, // and back up
};

} // namespace

int classify(int argc, const char *const *argv, std::FILE *out)
{
	if (argc != 2) {
		std::fputs("usage: ROMTELL rom.gb\n", out);
		return Error;
	}
	const char *path = argv[1];

	std::FILE *rom = std::fopen(path, "rb");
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
	if (std::fseek(rom, HeaderOffset, SEEK_SET) != 0) {
		// A pipe cannot seek: read past the first 16 bytes instead, or
		// they would be taken for the header.
		std::fread(header.data(), 1, HeaderSize, rom);
		header.fill(0);
	}
	std::fread(header.data(), 1, HeaderSize, rom);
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
