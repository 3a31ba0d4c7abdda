// Preloaded into the program under test (LD_PRELOAD), so that its reads of
// the image behave as some file systems' and devices' do: with
// ROMTELL_READ_AT_MOST=N no read returns more than N bytes, as FUSE with
// direct_io or a network file system may answer; with ROMTELL_READ_FAILS
// set every read fails with EIO. The standard streams are left alone.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using Read = ssize_t (*)(int, void *, std::size_t);

ssize_t shortRead(int fd, void *buf, std::size_t count)
{
	static const auto next = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
	if (fd > STDERR_FILENO) {
		if (std::getenv("ROMTELL_READ_FAILS") != nullptr) {
			errno = EIO;
			return -1;
		}
		if (const char *most = std::getenv("ROMTELL_READ_AT_MOST"))
			count = std::min(count, static_cast<std::size_t>(std::atol(most)));
	}
	return next(fd, buf, count);
}

} // namespace

extern "C" {

ssize_t read(int fd, void *buf, std::size_t count)
{
	return shortRead(fd, buf, count);
}

// What a build with _FORTIFY_SOURCE calls instead.
ssize_t __read_chk(int fd, void *buf, std::size_t count, std::size_t /*buflen*/)
{
	return shortRead(fd, buf, count);
}
}
