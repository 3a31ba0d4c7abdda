// A pseudo-terminal for the program to meet, POSIX systems alone.
#pragma once

#ifndef _WIN32
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace romtell::test {

class Terminal {
public:
	enum class Mode {
		// What the program writes arrives here as written, read all the
		// while, so that it never waits on a full terminal; the slave is
		// held open here too, so that the terminal never hangs up between
		// the program's opening and closing it.
		Raw,
		// The line discipline as a shell leaves it, which takes ^D for an
		// end of file; nothing is held open here but the master, whose
		// closing hangs the terminal up.
		Typed,
	};

	explicit Terminal(Mode mode = Mode::Raw);
	Terminal(const Terminal &) = delete;
	Terminal &operator=(const Terminal &) = delete;
	~Terminal();

	bool ready() const
	{
		return !path_.empty();
	}

	// The slave's name.
	const std::string &path() const
	{
		return path_;
	}

	// Raw: all that was written to the terminal, once the writer has gone.
	std::string written();

	// Typed at the start of a line, ^D makes the next read return 0.
	void endOfFile() const;

	// The terminal's width, as a resize of its window sets it; a new one
	// has none (0), which a program takes for not known.
	bool columns(unsigned short n) const;

	// Closing the master hangs the terminal up, which sends SIGHUP to the
	// session whose controlling terminal it is. Waits for the program to
	// have it open first: until then the master reports POLLHUP, once the
	// slave has been opened and closed here.
	void hangUpOnceOpen();

private:
	void finish();

	int master = -1;
	int slave = -1;
	std::string path_;
	std::thread reader;
	std::atomic<bool> stop{false};
	std::mutex lock;
	std::string seen;
};

} // namespace romtell::test
#endif
