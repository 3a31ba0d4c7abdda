// The progress line on standard error, redrawn by a thread of its own, and
// whatever else is written there: whoever writes erases the line first.
#pragma once

#include "counts.h"
#include "format.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace scan {

// What the progress line says at one moment: the files written of those
// found (all, once the walk has ended), the counts, the time since the
// start, and the file in hand where one has taken long.
struct Moment {
	std::uint64_t written = 0;
	std::uint64_t found = 0;
	bool walked = false;
	Tally tally;
	double elapsed = 0;
	std::string reading;
};

// The line for a terminal of that many columns, on one row: how far the
// run has come first, then the file in hand, cut at its start to fit,
// then as much of the rest as fits whole. With columns 0 (not known), all
// of it. Without the escape that erases the line before it.
std::string progressLine(const Moment &moment, const format::Words *sorting, std::size_t columns);

// The columns a terminal takes for text: two for an East Asian wide
// character, one for any other, and for each byte that is not UTF-8.
std::size_t columnsOf(const std::string &text);

class Progress {
public:
	// on: whether the line is drawn; slots: the threads that judge, one a
	// worker and one the writer; the counts and, when sorting, its words
	// are the summary's.
	Progress(bool on, std::size_t slots, const Counts &counts, const format::Words *sorting);
	~Progress();
	Progress(const Progress &) = delete;
	Progress &operator=(const Progress &) = delete;

	[[nodiscard]] bool on() const
	{
		return on_;
	}
	// A file found by the walk, the walk's end, a file written.
	void found();
	void walked();
	void wrote();
	// The thread of that slot is judging the file at path, or, with
	// nullptr, has done it: a file that takes long is named on the line.
	void judging(std::size_t slot, const std::string *path);

	// Bytes on standard error, the line erased first.
	void say(const std::string &text);
	// The line erased, before output on the same terminal.
	void clear();
	// The line erased for good, and the last text written in its place.
	void end(const std::string &last);
	[[nodiscard]] double seconds() const;

private:
	void erase();
	[[nodiscard]] Moment now();
	void loop();

	bool on_;
	const Counts &counts_;
	const format::Words *sorting_;
	std::atomic<std::uint64_t> found_{0};
	std::atomic<std::uint64_t> written_{0};
	std::atomic<bool> walked_{false};
	std::mutex terminal_;
	bool drawn_ = false;
	bool stop_ = false;
	std::condition_variable wake_;
	std::chrono::steady_clock::time_point start_;
	// The task's own path: a task stays where it is until its slot is let
	// go (judging(slot, nullptr)), and is written only after that.
	// Each slot has a lock of its own, which only its thread and the
	// progress line's take: no thread waits for another's.
	struct Busy {
		std::mutex lock;
		const std::string *path = nullptr;
		std::chrono::steady_clock::time_point since;
		bool busy = false;
	};
	std::deque<Busy> busy_;
	std::thread painter_;
};

} // namespace scan
