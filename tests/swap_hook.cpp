// Preloaded into romtell-scan (LD_PRELOAD) by the sorting cases, to change
// the tree at the very moment the program is about to use a name, as
// another user racing it could, and to fail a call as another file system
// would:
// - ROMTELL_SWAP_CALL=FAMILY and ROMTELL_SWAP_NAME=NAME: at the
//   ROMTELL_SWAP_WHEN-th call (1 by default) of that family (open, rename,
//   link, unlink) with a name argument that is NAME or ends in /NAME (or,
//   for *TAIL, ends in TAIL),
//   ROMTELL_SWAP_FROM is first renamed to ROMTELL_SWAP_ASIDE and a symbolic
//   link to ROMTELL_SWAP_TO put in its place;
// - ROMTELL_FAIL_CALL=FAMILY, ROMTELL_FAIL_NAME=NAME, ROMTELL_FAIL_ERRNO=N:
//   every such call fails with errno N; ROMTELL_FAIL_ALSO=FAMILY:NAME
//   names one more call that fails so.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool named(const char *path, const char *name)
{
	if (path == nullptr || name == nullptr) {
		return false;
	}
	// *TAIL: any name that ends so.
	const bool tail = name[0] == '*';
	name += tail ? 1 : 0;
	const std::size_t p = std::strlen(path);
	const std::size_t n = std::strlen(name);
	if (p < n || std::strcmp(path + p - n, name) != 0) {
		return false;
	}
	return tail || p == n || path[p - n - 1] == '/';
}

bool is(const char *variable, const char *family)
{
	const char *value = std::getenv(variable);
	return value != nullptr && std::strcmp(value, family) == 0;
}

std::atomic<int> seen{0};
thread_local bool inside = false;

// Returns the errno to fail with, or 0.
int before(const char *family, const char *a, const char *b = nullptr)
{
	if (inside) {
		return 0;
	}
	inside = true;
	const char *swapName = std::getenv("ROMTELL_SWAP_NAME");
	if (is("ROMTELL_SWAP_CALL", family) && (named(a, swapName) || named(b, swapName))) {
		const char *when = std::getenv("ROMTELL_SWAP_WHEN");
		if (seen.fetch_add(1) + 1 == (when != nullptr ? std::atoi(when) : 1)) {
			if (rename(std::getenv("ROMTELL_SWAP_FROM"),
				   std::getenv("ROMTELL_SWAP_ASIDE")) != 0 ||
			    symlink(std::getenv("ROMTELL_SWAP_TO"),
				    std::getenv("ROMTELL_SWAP_FROM")) != 0) {
				std::perror("swap_hook");
				std::abort();
			}
		}
	}
	const char *failName = std::getenv("ROMTELL_FAIL_NAME");
	int error = 0;
	const char *also = std::getenv("ROMTELL_FAIL_ALSO");
	const char *colon = also != nullptr ? std::strchr(also, ':') : nullptr;
	const bool another =
		colon != nullptr &&
		std::strncmp(also, family, static_cast<std::size_t>(colon - also)) == 0 &&
		std::strlen(family) == static_cast<std::size_t>(colon - also) &&
		named(a, colon + 1);
	if ((is("ROMTELL_FAIL_CALL", family) && named(a, failName)) || another) {
		error = std::atoi(std::getenv("ROMTELL_FAIL_ERRNO"));
	}
	inside = false;
	return error;
}

template <typename F> F next(const char *symbol)
{
	return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

mode_t modeOf(int flags, va_list args)
{
	return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned))
						    : 0;
}

template <typename... Args> int fortified(const char *symbol, const char *path, Args... args)
{
	if (const int e = before("open", path)) {
		errno = e;
		return -1;
	}
	return next<int (*)(Args...)>(symbol)(args...);
}

} // namespace

extern "C" {

// The mode, passed on only where the flags say that there is one.
#define OPENING(NAME, ...)                                                                         \
	va_list args;                                                                              \
	va_start(args, flags);                                                                     \
	const mode_t mode = modeOf(flags, args);                                                   \
	va_end(args);                                                                              \
	if (const int e = before("open", path)) {                                                  \
		errno = e;                                                                         \
		return -1;                                                                         \
	}                                                                                          \
	return next<int (*)(__VA_ARGS__, ...)>(#NAME)
#define OPEN(NAME)                                                                                 \
	int NAME(const char *path, int flags, ...)                                                 \
	{                                                                                          \
		OPENING(NAME, const char *, int)(path, flags, mode);                               \
	}
#define OPENAT(NAME)                                                                               \
	int NAME(int at, const char *path, int flags, ...)                                         \
	{                                                                                          \
		OPENING(NAME, int, const char *, int)(at, path, flags, mode);                      \
	}
OPEN(open)
OPEN(open64)
OPENAT(openat)
OPENAT(openat64)

// What a build with _FORTIFY_SOURCE calls where the flags are not known
// when it is compiled: no mode.
int __open_2(const char *path, int flags)
{
	return fortified("__open_2", path, path, flags);
}
int __open64_2(const char *path, int flags)
{
	return fortified("__open64_2", path, path, flags);
}
int __openat_2(int at, const char *path, int flags)
{
	return fortified("__openat_2", path, at, path, flags);
}
int __openat64_2(int at, const char *path, int flags)
{
	return fortified("__openat64_2", path, at, path, flags);
}

int renameat2(int fromAt, const char *from, int toAt, const char *to, unsigned flags)
{
	if (const int e = before("rename", from, to)) {
		errno = e;
		return -1;
	}
	return next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2")(
		fromAt, from, toAt, to, flags);
}

int linkat(int fromAt, const char *from, int toAt, const char *to, int flags)
{
	if (const int e = before("link", from, to)) {
		errno = e;
		return -1;
	}
	return next<int (*)(int, const char *, int, const char *, int)>("linkat")(fromAt, from,
										  toAt, to, flags);
}

int unlink(const char *path)
{
	if (const int e = before("unlink", path)) {
		errno = e;
		return -1;
	}
	return next<int (*)(const char *)>("unlink")(path);
}

int unlinkat(int at, const char *path, int flags)
{
	if (const int e = before("unlink", path)) {
		errno = e;
		return -1;
	}
	return next<int (*)(int, const char *, int)>("unlinkat")(at, path, flags);
}
}
