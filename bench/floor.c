/* The least that judging a collection of loose images can cost: the walk
 * that romtell-scan makes (recursive, depth first, each folder's entries in
 * strcmp order of their names, symbolic links and anything else that is not
 * a regular file or a folder passed over), and for each image one open, one
 * 16-byte read at offset 16 and one close, on one thread, printing
 * romtell's line. No archives, no options: bench/scan.sh holds romtell-scan
 * against it.
 *
 *   romtell_floor [PATH]...      (no PATH: ".")
 */
#define _DEFAULT_SOURCE
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static const unsigned char signature[16] = {
	0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01,
	0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
};

static int status;

/* The path printed for what is being judged: grows, never shrinks. */
static char *path;
static size_t pathCap;

static void *grow(void *p, size_t size)
{
	p = realloc(p, size);
	if (p == NULL) {
		fputs("romtell_floor: out of memory\n", stderr);
		exit(2);
	}
	return p;
}

static void setPath(size_t at, const char *name)
{
	const size_t len = strlen(name);
	if (at + len + 1 > pathCap) {
		pathCap = 2 * (at + len + 1);
		path = grow(path, pathCap);
	}
	memcpy(path + at, name, len + 1);
}

static void failed(int error)
{
	fprintf(stderr, "romtell_floor: %s: %s\n", path, strerror(error));
	status = 1;
}

static int isImageName(const char *name)
{
	static const char *const ext[] = {".gb", ".gbc", ".sgb"};
	const size_t len = strlen(name);
	size_t i;
	for (i = 0; i < sizeof ext / sizeof ext[0]; ++i) {
		const size_t n = strlen(ext[i]);
		if (len >= n && strcasecmp(name + len - n, ext[i]) == 0)
			return 1;
	}
	return 0;
}

/* fd is closed here. */
static void judge(int fd)
{
	unsigned char head[16];
	const ssize_t got = pread(fd, head, sizeof head, 16);
	const int error = errno;
	close(fd);
	if (got < 0) {
		failed(error);
		return;
	}
	if (got == (ssize_t)sizeof head && memcmp(head, signature, sizeof head) == 0)
		printf("%40s -- GBDK\n", path);
	else
		printf("%40s -- ASM\n", path);
}

struct Entry {
	size_t name; /* offset in the folder's name buffer */
	unsigned char type;
};

static char *sortNames;

static int byName(const void *a, const void *b)
{
	return strcmp(sortNames + ((const struct Entry *)a)->name,
		      sortNames + ((const struct Entry *)b)->name);
}

/* Walks the folder open as fd (closed here), whose path is path[0, len). */
static void walk(int fd, size_t len)
{
	DIR *dir = fdopendir(fd);
	struct dirent *e;
	char *names = NULL;
	size_t used = 0, cap = 0, count = 0, room = 0, i;
	struct Entry *entries = NULL;
	if (dir == NULL) {
		failed(errno);
		close(fd);
		return;
	}
	errno = 0;
	while ((e = readdir(dir)) != NULL) {
		const size_t n = strlen(e->d_name) + 1;
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		if (used + n > cap) {
			cap = 2 * (used + n) + 4096;
			names = grow(names, cap);
		}
		if (count == room) {
			room = 2 * room + 64;
			entries = grow(entries, room * sizeof *entries);
		}
		memcpy(names + used, e->d_name, n);
		entries[count].name = used;
		entries[count].type = e->d_type;
		++count;
		used += n;
	}
	if (errno != 0)
		failed(errno);
	sortNames = names;
	if (count > 0)
		qsort(entries, count, sizeof *entries, byName);

	for (i = 0; i < count; ++i) {
		const char *name = names + entries[i].name;
		unsigned char type = entries[i].type;
		size_t at = len;
		if (strncmp(name, "._", 2) == 0)
			continue;
		if (at == 0 || path[at - 1] != '/')
			path[at++] = '/';
		setPath(at, name);
		if (type == DT_UNKNOWN) {
			struct stat st;
			if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
				failed(errno);
				continue;
			}
			type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
		}
		if (type == DT_DIR) {
			int sub;
			if (strcmp(name, "__MACOSX") == 0)
				continue;
			sub = openat(dirfd(dir), name,
				     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (sub < 0)
				failed(errno);
			else
				walk(sub, at + strlen(name));
		} else if (type == DT_REG && isImageName(name)) {
			const int rom = openat(dirfd(dir), name, O_RDONLY | O_NOCTTY | O_CLOEXEC);
			if (rom < 0)
				failed(errno);
			else
				judge(rom);
		}
	}
	path[len] = '\0';
	free(entries);
	free(names);
	closedir(dir);
}

static void top(const char *arg)
{
	struct stat st;
	const int fd = open(arg, O_RDONLY | O_NOCTTY | O_CLOEXEC);
	setPath(0, arg);
	if (fd < 0) {
		failed(errno);
		return;
	}
	if (fstat(fd, &st) != 0) {
		failed(errno);
		close(fd);
		return;
	}
	if (S_ISDIR(st.st_mode))
		walk(fd, strlen(arg));
	else
		judge(fd);
}

int main(int argc, char *argv[])
{
	static char out[1 << 16];
	int i;
	setvbuf(stdout, out, _IOFBF, sizeof out);
	if (argc < 2)
		top(".");
	for (i = 1; i < argc; ++i)
		top(argv[i]);
	if (fflush(stdout) != 0 || ferror(stdout)) {
		fprintf(stderr, "romtell_floor: standard output: %s\n", strerror(errno));
		return 2;
	}
	return status;
}
