/* Drops the data of every file under each PATH from the page cache
 * (posix_fadvise POSIX_FADV_DONTNEED), so that the next read of each goes
 * to the storage: a cold cache for bench/jobs.sh, where dropping all the
 * caches (/proc/sys/vm/drop_caches) is not allowed. The folders and the
 * files' inodes stay cached.
 *
 *   romtell_evict PATH...
 */
#define _XOPEN_SOURCE 700

#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <unistd.h>

static int failed;

static int drop(const char *path, const struct stat *st, int type, struct FTW *at)
{
	int fd;
	(void)st;
	(void)at;
	if (type != FTW_F)
		return 0;
	fd = open(path, O_RDONLY | O_NOFOLLOW);
	if (fd < 0 || posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
		perror(path);
		failed = 1;
	}
	if (fd >= 0)
		close(fd);
	return 0;
}

int main(int argc, char **argv)
{
	int i;
	for (i = 1; i < argc; i++) {
		if (nftw(argv[i], drop, 64, FTW_PHYS) != 0) {
			perror(argv[i]);
			failed = 1;
		}
	}
	return failed;
}
