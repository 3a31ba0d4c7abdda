/* Slow storage for the benchmark: a FUSE file system that mirrors a backing
 * folder read-only and answers every request a set time late, as a share or
 * a USB disk does, while the kernel keeps nothing (names, attributes and
 * negative look-ups expire at once, reads bypass the page cache), so that
 * every path component a program names costs a request. Requests are served
 * by as many threads as are waiting, so that a program with many requests in
 * flight sees them overlap as it would on a share. Each request is counted
 * by kind, and the most requests waited on at once is kept; the counts are
 * written when the file system is unmounted (a line "KIND<tab>N" each).
 *
 *   romtell_slowfs [-o delay_us=N] [-o counts=FILE] [-o threads=N]
 *                  [-d] BACKING MOUNTPOINT
 *
 * It stays in the foreground until it is unmounted, or until SIGTERM, SIGINT
 * or SIGHUP, on which it unmounts itself: the sure way, since a mount
 * namespace that another program makes meanwhile keeps a copy of the mount,
 * and this file system, alive after fusermount3 -u. delay_us defaults to
 * 2000; threads (the most requests served at once) to 128. The low-level interface is used so that each kernel
 * request is one call here, waited on and counted once.
 */
#define _GNU_SOURCE
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

/* The kinds of request counted, in the order the counts file lists them. */
enum Kind {
	LOOKUP,
	GETATTR,
	READLINK,
	ACCESS,
	OPENDIR,
	READDIR,
	RELEASEDIR,
	OPEN,
	READ,
	FLUSH,
	RELEASE,
	STATFS,
	FORGET,
	KINDS
};
static const char *const kindNames[KINDS] = {
	"lookup", "getattr", "readlink", "access",  "opendir", "readdir", "releasedir",
	"open",	  "read",    "flush",	 "release", "statfs",  "forget",
};
static atomic_ulong counts[KINDS];
/* Requests being waited on now, and the most at once: whether the program
 * kept as many in flight as it meant to. */
static atomic_ulong waiting, peak;

static struct Config {
	unsigned delayUs;
	unsigned threads;
	char *counts;
	char *backing;
	char *mountpoint;
} config = {2000, 128, NULL, NULL, NULL};

/* Every request that the kernel waits for starts here. */
static void request(enum Kind kind)
{
	struct timespec t;
	unsigned long now = atomic_fetch_add(&waiting, 1) + 1, most = atomic_load(&peak);
	while (now > most && !atomic_compare_exchange_weak(&peak, &most, now))
		;
	atomic_fetch_add_explicit(&counts[kind], 1, memory_order_relaxed);
	t.tv_sec = config.delayUs / 1000000;
	t.tv_nsec = (long)(config.delayUs % 1000000) * 1000;
	while (nanosleep(&t, &t) != 0 && errno == EINTR)
		;
	atomic_fetch_sub(&waiting, 1);
}

/* An inode the kernel knows: an O_PATH descriptor on the backing file, and
 * the kernel's count of look-ups, kept in a table by the backing file's
 * identity so that the same file is always the same inode. */
struct Node {
	struct Node *next;
	dev_t dev;
	ino_t ino;
	int fd;
	uint64_t nlookup;
};

#define BUCKETS 4096
static struct Node *table[BUCKETS];
static pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
static struct Node root;

static size_t bucket(dev_t dev, ino_t ino)
{
	return (size_t)((ino * 2654435761u) ^ dev) % BUCKETS;
}

static struct Node *node(fuse_ino_t ino)
{
	return ino == FUSE_ROOT_ID ? &root : (struct Node *)(uintptr_t)ino;
}

static fuse_ino_t nodeId(struct Node *n)
{
	return n == &root ? FUSE_ROOT_ID : (fuse_ino_t)(uintptr_t)n;
}

/* The node for the file open as fd (taken, or closed when it is known),
 * with one more look-up; NULL when out of memory. */
static struct Node *remember(int fd, const struct stat *st)
{
	struct Node *n;
	size_t b = bucket(st->st_dev, st->st_ino);
	pthread_mutex_lock(&tableLock);
	if (st->st_dev == root.dev && st->st_ino == root.ino) {
		n = &root;
	} else {
		for (n = table[b]; n != NULL; n = n->next)
			if (n->dev == st->st_dev && n->ino == st->st_ino)
				break;
	}
	if (n != NULL) {
		close(fd);
	} else if ((n = calloc(1, sizeof *n)) != NULL) {
		n->dev = st->st_dev;
		n->ino = st->st_ino;
		n->fd = fd;
		n->next = table[b];
		table[b] = n;
	} else {
		close(fd);
	}
	if (n != NULL)
		++n->nlookup;
	pthread_mutex_unlock(&tableLock);
	return n;
}

static void forgetNode(fuse_ino_t ino, uint64_t nlookup)
{
	struct Node *n = node(ino), **p;
	pthread_mutex_lock(&tableLock);
	n->nlookup -= nlookup;
	if (n->nlookup == 0 && n != &root) {
		for (p = &table[bucket(n->dev, n->ino)]; *p != n; p = &(*p)->next)
			;
		*p = n->next;
		close(n->fd);
		free(n);
	}
	pthread_mutex_unlock(&tableLock);
}

static int statNode(struct Node *n, struct stat *st)
{
	return fstatat(n->fd, "", st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

static void slowLookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
	struct fuse_entry_param e;
	struct Node *n;
	int fd;
	request(LOOKUP);
	memset(&e, 0, sizeof e);
	fd = openat(node(parent)->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0 || fstatat(fd, "", &e.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) {
		const int error = errno;
		if (fd >= 0)
			close(fd);
		fuse_reply_err(req, error);
		return;
	}
	if ((n = remember(fd, &e.attr)) == NULL) {
		fuse_reply_err(req, ENOMEM);
		return;
	}
	e.ino = nodeId(n);
	e.attr_timeout = 0;
	e.entry_timeout = 0;
	fuse_reply_entry(req, &e);
}

static void slowForget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup)
{
	/* No answer is awaited: counted, never delayed. */
	atomic_fetch_add_explicit(&counts[FORGET], 1, memory_order_relaxed);
	forgetNode(ino, nlookup);
	fuse_reply_none(req);
}

static void slowForgetMulti(fuse_req_t req, size_t count, struct fuse_forget_data *forgets)
{
	size_t i;
	atomic_fetch_add_explicit(&counts[FORGET], count, memory_order_relaxed);
	for (i = 0; i < count; ++i)
		forgetNode(forgets[i].ino, forgets[i].nlookup);
	fuse_reply_none(req);
}

static void slowGetattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
	struct stat st;
	(void)fi;
	request(GETATTR);
	if (statNode(node(ino), &st) != 0)
		fuse_reply_err(req, errno);
	else
		fuse_reply_attr(req, &st, 0);
}

static void slowReadlink(fuse_req_t req, fuse_ino_t ino)
{
	char target[PATH_MAX + 1];
	ssize_t len;
	request(READLINK);
	len = readlinkat(node(ino)->fd, "", target, sizeof target - 1);
	if (len < 0) {
		fuse_reply_err(req, errno);
		return;
	}
	target[len] = '\0';
	fuse_reply_readlink(req, target);
}

static void slowAccess(fuse_req_t req, fuse_ino_t ino, int mask)
{
	char proc[64];
	request(ACCESS);
	if (mask & W_OK) {
		fuse_reply_err(req, EROFS);
		return;
	}
	snprintf(proc, sizeof proc, "/proc/self/fd/%d", node(ino)->fd);
	fuse_reply_err(req, faccessat(AT_FDCWD, proc, mask, 0) == 0 ? 0 : errno);
}

/* An open folder: its stream, and the entry read but not yet given to the
 * kernel (it did not fit) with the offset that follows it. */
struct Folder {
	DIR *dir;
	struct dirent *pending;
	off_t offset;
};

static void slowOpendir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
	struct Folder *f;
	int fd;
	request(OPENDIR);
	fd = openat(node(ino)->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		fuse_reply_err(req, errno);
		return;
	}
	if ((f = calloc(1, sizeof *f)) == NULL || (f->dir = fdopendir(fd)) == NULL) {
		const int error = f == NULL ? ENOMEM : errno;
		free(f);
		close(fd);
		fuse_reply_err(req, error);
		return;
	}
	fi->fh = (uint64_t)(uintptr_t)f;
	fi->cache_readdir = 0;
	fi->keep_cache = 0;
	fuse_reply_open(req, fi);
}

static void slowReaddir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
			struct fuse_file_info *fi)
{
	struct Folder *f = (struct Folder *)(uintptr_t)fi->fh;
	char *buf;
	size_t used = 0;
	(void)ino;
	request(READDIR);
	if ((buf = malloc(size)) == NULL) {
		fuse_reply_err(req, ENOMEM);
		return;
	}
	if (offset != f->offset) {
		seekdir(f->dir, offset);
		f->pending = NULL;
		f->offset = offset;
	}
	for (;;) {
		struct stat st;
		size_t len;
		if (f->pending == NULL) {
			errno = 0;
			if ((f->pending = readdir(f->dir)) == NULL) {
				if (errno != 0 && used == 0) {
					const int error = errno;
					free(buf);
					fuse_reply_err(req, error);
					return;
				}
				break;
			}
		}
		memset(&st, 0, sizeof st);
		st.st_ino = f->pending->d_ino;
		st.st_mode = (mode_t)f->pending->d_type << 12;
		len = fuse_add_direntry(req, buf + used, size - used, f->pending->d_name, &st,
					f->pending->d_off);
		if (len > size - used)
			break;
		used += len;
		f->offset = f->pending->d_off;
		f->pending = NULL;
	}
	fuse_reply_buf(req, buf, used);
	free(buf);
}

static void slowReleasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
	struct Folder *f = (struct Folder *)(uintptr_t)fi->fh;
	(void)ino;
	request(RELEASEDIR);
	closedir(f->dir);
	free(f);
	fuse_reply_err(req, 0);
}

static void slowOpen(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
	char proc[64];
	int fd;
	request(OPEN);
	if ((fi->flags & O_ACCMODE) != O_RDONLY) {
		fuse_reply_err(req, EROFS);
		return;
	}
	/* An O_PATH descriptor is opened for reading through /proc. */
	snprintf(proc, sizeof proc, "/proc/self/fd/%d", node(ino)->fd);
	if ((fd = open(proc, O_RDONLY | O_NOCTTY | O_CLOEXEC)) < 0) {
		fuse_reply_err(req, errno);
		return;
	}
	fi->fh = (uint64_t)fd;
	fi->direct_io = 1;
	fi->keep_cache = 0;
	fuse_reply_open(req, fi);
}

static void slowRead(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset,
		     struct fuse_file_info *fi)
{
	char *buf;
	ssize_t got;
	(void)ino;
	request(READ);
	if ((buf = malloc(size > 0 ? size : 1)) == NULL) {
		fuse_reply_err(req, ENOMEM);
		return;
	}
	got = pread((int)fi->fh, buf, size, offset);
	if (got < 0)
		fuse_reply_err(req, errno);
	else
		fuse_reply_buf(req, buf, (size_t)got);
	free(buf);
}

static void slowFlush(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
	(void)ino;
	(void)fi;
	request(FLUSH);
	fuse_reply_err(req, 0);
}

static void slowRelease(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
	(void)ino;
	request(RELEASE);
	close((int)fi->fh);
	fuse_reply_err(req, 0);
}

static void slowStatfs(fuse_req_t req, fuse_ino_t ino)
{
	struct statvfs st;
	(void)ino;
	request(STATFS);
	if (fstatvfs(root.fd, &st) != 0)
		fuse_reply_err(req, errno);
	else
		fuse_reply_statfs(req, &st);
}

static void slowInit(void *userdata, struct fuse_conn_info *conn)
{
	(void)userdata;
	/* Look-ups in one folder at once, as a share serves them. */
	if (conn->capable & FUSE_CAP_PARALLEL_DIROPS)
		conn->want |= FUSE_CAP_PARALLEL_DIROPS;
	conn->max_background = config.threads;
	conn->congestion_threshold = config.threads * 3 / 4;
}

/* Every request not here (writes among them) is refused by libfuse. */
static const struct fuse_lowlevel_ops ops = {
	.init = slowInit,
	.lookup = slowLookup,
	.forget = slowForget,
	.forget_multi = slowForgetMulti,
	.getattr = slowGetattr,
	.readlink = slowReadlink,
	.access = slowAccess,
	.opendir = slowOpendir,
	.readdir = slowReaddir,
	.releasedir = slowReleasedir,
	.open = slowOpen,
	.read = slowRead,
	.flush = slowFlush,
	.release = slowRelease,
	.statfs = slowStatfs,
};

static const struct fuse_opt options[] = {
	{"delay_us=%u", offsetof(struct Config, delayUs), 0},
	{"threads=%u", offsetof(struct Config, threads), 0},
	{"counts=%s", offsetof(struct Config, counts), 0},
	FUSE_OPT_END,
};

static int positional(void *data, const char *arg, int key, struct fuse_args *args)
{
	(void)data;
	(void)args;
	if (key != FUSE_OPT_KEY_NONOPT)
		return 1;
	if (config.backing == NULL)
		config.backing = strdup(arg);
	else if (config.mountpoint == NULL)
		config.mountpoint = strdup(arg);
	else
		return -1;
	return 0;
}

static int writeCounts(const char *file)
{
	FILE *out = fopen(file, "w");
	int i;
	if (out == NULL)
		return -1;
	for (i = 0; i < KINDS; ++i)
		fprintf(out, "%s\t%lu\n", kindNames[i], atomic_load(&counts[i]));
	fprintf(out, "most at once\t%lu\n", atomic_load(&peak));
	return fclose(out);
}

int main(int argc, char *argv[])
{
	struct fuse_args args = FUSE_ARGS_INIT(argc, argv);
	struct fuse_session *se;
	struct fuse_loop_config *loop;
	struct stat st;
	int status = 1;

	if (fuse_opt_parse(&args, &config, options, positional) != 0 || config.backing == NULL ||
	    config.mountpoint == NULL || config.threads < 1) {
		fputs("usage: romtell_slowfs [-o delay_us=N] [-o counts=FILE] [-o threads=N] [-d] "
		      "BACKING MOUNTPOINT\n",
		      stderr);
		return 2;
	}
	root.fd = open(config.backing, O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (root.fd < 0 || fstat(root.fd, &st) != 0) {
		fprintf(stderr, "romtell_slowfs: %s: %s\n", config.backing, strerror(errno));
		return 1;
	}
	root.dev = st.st_dev;
	root.ino = st.st_ino;
	/* Read-only, so that the kernel refuses every change before asking. */
	if (fuse_opt_add_arg(&args, "-oro,fsname=romtell_slowfs,subtype=romtell_slowfs") != 0)
		return 1;

	se = fuse_session_new(&args, &ops, sizeof ops, NULL);
	if (se == NULL)
		return 1;
	if (fuse_set_signal_handlers(se) == 0) {
		if (fuse_session_mount(se, config.mountpoint) == 0) {
			loop = fuse_loop_cfg_create();
			fuse_loop_cfg_set_max_threads(loop, config.threads);
			fuse_loop_cfg_set_idle_threads(loop, config.threads);
			status = fuse_session_loop_mt(se, loop) != 0;
			fuse_loop_cfg_destroy(loop);
			fuse_session_unmount(se);
		}
		fuse_remove_signal_handlers(se);
	}
	fuse_session_destroy(se);
	if (config.counts != NULL && writeCounts(config.counts) != 0) {
		fprintf(stderr, "romtell_slowfs: %s: %s\n", config.counts, strerror(errno));
		status = 1;
	}
	fuse_opt_free_args(&args);
	return status;
}
