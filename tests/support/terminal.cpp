#include "terminal.h"

#ifndef _WIN32
#include "run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace romtell::test {

Terminal::Terminal(Mode mode) : master(posix_openpt(O_RDWR | O_NOCTTY))
{
	// Close-on-exec: a copy in the program would keep the terminal up.
	if (master < 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master) != 0 ||
	    unlockpt(master) != 0)
		return;
	const char *name = ptsname(master);
	if (name == nullptr)
		return;
	if (mode == Mode::Typed) {
		path_ = name;
		return;
	}
	slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
	termios t{};
	if (slave < 0 || tcgetattr(slave, &t) != 0)
		return;
	cfmakeraw(&t);
	if (tcsetattr(slave, TCSANOW, &t) != 0)
		return;
	path_ = name;
	reader = std::thread([this] {
		for (;;) {
			pollfd p{master, POLLIN, 0};
			// Once the writer has gone, what it wrote may still be on
			// its way through the terminal: a quiet tenth of a second
			// ends the reading.
			if (poll(&p, 1, stop ? 100 : 20) == 1 && (p.revents & POLLIN) != 0) {
				char buf[4096];
				const ssize_t n = read(master, buf, sizeof buf);
				if (n <= 0)
					break;
				const std::lock_guard<std::mutex> hold(lock);
				seen.append(buf, static_cast<std::size_t>(n));
			} else if (stop) {
				break;
			}
		}
	});
}

Terminal::~Terminal()
{
	finish();
	if (slave >= 0)
		close(slave);
	if (master >= 0)
		close(master);
}

std::string Terminal::written()
{
	finish();
	const std::lock_guard<std::mutex> hold(lock);
	return seen;
}

void Terminal::finish()
{
	stop = true;
	if (reader.joinable())
		reader.join();
}

void Terminal::endOfFile() const
{
	ASSERT_EQ(write(master, "\x04", 1), 1);
}

bool Terminal::columns(unsigned short n) const
{
	winsize size{};
	size.ws_row = 24;
	size.ws_col = n;
	return ioctl(master, TIOCSWINSZ, &size) == 0;
}

void Terminal::hangUpOnceOpen()
{
	close(open(path_.c_str(), O_RDWR | O_NOCTTY));
	const auto deadline =
		std::chrono::steady_clock::now() + std::chrono::seconds(DeadlineSeconds);
	pollfd p{master, POLLIN, 0};
	while (poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0 &&
	       std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	// Let the open finish making it the controlling terminal.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	close(master);
	master = -1;
}

} // namespace romtell::test
#endif
