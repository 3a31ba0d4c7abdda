// What romtell-scan writes: each judged task, in the walk's order, in the
// form asked for on standard output, its failures on standard error, and
// on a terminal a progress line and the summary. It only writes and
// counts: what sorting did is in each task already.
#pragma once

#include "scan.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace scan {

class Report {
public:
	explicit Report(const Options &options);
	~Report();
	Report(const Report &) = delete;
	Report &operator=(const Report &) = delete;

	// A file (an image or an archive) found by the walk; then the walk's
	// end, after which the progress line knows the total.
	void found();
	void walked();
	// The thread of that slot (one a worker, and one for the writer) is
	// judging the file at path, or, with nullptr, has done it: a file that
	// takes long is named on the progress line.
	void judging(std::size_t slot, const std::string *path);

	// Returns false once standard output cannot be written.
	bool write(const Task &task);
	// Flushes standard output; ends the progress line with the summary.
	// Returns false if standard output could not be written.
	bool finish();

	[[nodiscard]] bool anyFailure() const
	{
		return failed_ > 0 || left_ > 0 || archivesFailed_ > 0 || foldersFailed_ > 0 ||
		       warned_ > 0;
	}

private:
	// settle: count a placement and say why an image stayed; the lines of
	// an archive that stays are settled once, for the archive.
	void verdict(const std::string &path, const std::string *member, Outcome outcome,
		     const Placement *placed = nullptr, bool settle = true);
	void archive(const Task &task);
	void note(const std::string &name, const std::string &text);
	void failure(const std::string &path, const std::string *member, const std::string &reason);
	void warning(const std::string &path, const Member &member);
	// The sums of the image whose verdict is written next, under --verify.
	const Sums *sums_ = nullptr;
	void erase();
	void put(const std::string &bytes);
	bool checkOutput();
	[[nodiscard]] bool wanted(Outcome outcome) const;
	[[nodiscard]] std::string counts() const;
	[[nodiscard]] double seconds() const;
	[[nodiscard]] std::string progressLine();
	void progressLoop();

	const Options &options_;
	bool sorting_;
	bool outputFailed_ = false;
	int outputError_ = 0;

	std::atomic<std::uint64_t> gbdk_{0};
	std::atomic<std::uint64_t> asm_{0};
	std::atomic<std::uint64_t> failed_{0};
	std::atomic<std::uint64_t> placed_{0};
	std::atomic<std::uint64_t> placedInArchives_{0};
	std::atomic<std::uint64_t> left_{0};
	std::atomic<std::uint64_t> archivesFailed_{0};
	std::atomic<std::uint64_t> foldersFailed_{0};
	std::atomic<std::uint64_t> found_{0};
	std::atomic<std::uint64_t> written_{0};
	std::atomic<bool> walked_{false};
	std::atomic<std::uint64_t> warned_{0};

	// The progress line shares standard error with the failures, and a
	// terminal with standard output: whoever writes erases it first.
	bool progress_ = false;
	bool stdoutTerminal_ = false;
	bool stderrTerminal_ = false;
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
