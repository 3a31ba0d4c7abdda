// Descriptors that the sorter and the placer hold, and the folders under
// DIR that they open.
#pragma once

#include "system.h"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace scan {

class Fd {
public:
	explicit Fd(int fd) : fd_(fd)
	{
	}
	~Fd()
	{
		if (fd_ >= 0) {
			close(fd_);
		}
	}
	Fd(const Fd &) = delete;
	Fd &operator=(const Fd &) = delete;
	[[nodiscard]] int get() const
	{
		return fd_;
	}
	int release()
	{
		const int fd = fd_;
		fd_ = -1;
		return fd;
	}

private:
	int fd_;
};

// A folder under DIR, never a link: one put there by anyone else does not
// take a copy elsewhere.
inline int openFolder(int at, const std::string &name)
{
	const int fd = sys::openAt(at, name, sys::AsFolder);
	if (fd < 0 && errno == ELOOP) {
		errno = ENOTDIR;
	}
	return fd;
}

} // namespace scan
