/*
 * An image shaped like a real cartridge's, for the benchmark's archives:
 * code made of a small stock of routines repeated with other operands, as a
 * compiler or an assembler leaves it, then 0xFF padding to the size. Random
 * bytes are the wrong fixture: LZMA2 stores them uncompressed and deflate
 * barely tries, so decoding them costs nothing a real image would.
 *
 *   romtell_romlike SIZE SEED [gbdk]   the image on standard output
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned long state;

/* A fixed generator, so that a seed makes the same image everywhere. */
static unsigned next(void)
{
	state = state * 6364136223846793005UL + 1442695040888963407UL;
	return (unsigned)(state >> 33U);
}

int main(int argc, char **argv)
{
	enum { Routines = 48, Longest = 40 };
	static unsigned char routine[Routines][Longest];
	static const unsigned char gbdk[16] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
					       0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
	size_t length[Routines];
	unsigned char *image;
	size_t size, code, at = 0, i, j;

	if (argc < 3 || (size = strtoul(argv[1], NULL, 10)) < 64) {
		fputs("usage: romtell_romlike SIZE SEED [gbdk]\n", stderr);
		return 2;
	}
	state = strtoul(argv[2], NULL, 10) * 2654435761UL + 1;
	image = malloc(size);
	if (image == NULL) {
		return 1;
	}
	memset(image, 0xFF, size);
	for (i = 0; i < Routines; i++) {
		length[i] = 8 + next() % (Longest - 8);
		for (j = 0; j < length[i]; j++) {
			/* Opcodes from a narrow range, as most of a program uses few. */
			routine[i][j] =
				(unsigned char)(next() % 4 == 0 ? next() : 0x00 + next() % 64);
		}
	}
	/* Between a third and two thirds of the image is code. */
	code = size / 3 + next() % (size / 3);
	while (at < code) {
		const size_t r = next() % Routines;
		for (j = 0; j < length[r] && at < code; j++) {
			/* Now and then another operand: the same routine, other data. */
			image[at++] = next() % 8 == 0 ? (unsigned char)next() : routine[r][j];
		}
	}
	memset(image + 16, 0, 16);
	if (argc > 3 && strcmp(argv[3], "gbdk") == 0) {
		memcpy(image + 16, gbdk, sizeof gbdk);
	}
	if (fwrite(image, 1, size, stdout) != size || fflush(stdout) != 0) {
		return 1;
	}
	free(image);
	return 0;
}
