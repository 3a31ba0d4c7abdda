// What romtell-scan writes: each judged task, in the walk's order, in the
// form asked for on standard output, its failures on standard error, and
// on a terminal a progress line and the summary.
#pragma once

#include "scan.h"
#include "sort.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace scan {

class Report {
public:
	// sorter, where not null, moves or copies each image as it is written.
	Report(const Options &options, Sorter *sorter);
	~Report();
	Report(const Report &) = delete;
	Report &operator=(const Report &) = delete;

	// Returns false once standard output cannot be written, or a signal
	// has stopped the run.
	bool write(const Task &task);
	// Flushes standard output; ends the progress line with the summary.
	// Returns false if standard output could not be written.
	bool finish();

	[[nodiscard]] bool anyFailure() const
	{
		return failed_ > 0 || left_ > 0 || warned_ > 0;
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
	[[nodiscard]] std::string elapsed() const;
	[[nodiscard]] std::string progressLine() const;
	void progressLoop();

	const Options &options_;
	Sorter *sorter_;
	bool outputFailed_ = false;
	int outputError_ = 0;

	std::atomic<std::uint64_t> gbdk_{0};
	std::atomic<std::uint64_t> asm_{0};
	std::atomic<std::uint64_t> failed_{0};
	std::atomic<std::uint64_t> placed_{0};
	std::atomic<std::uint64_t> left_{0};
	std::atomic<std::uint64_t> warned_{0};

	// The progress line shares standard error with the failures, and a
	// terminal with standard output: whoever writes erases it first.
	bool progress_ = false;
	bool stdoutTerminal_ = false;
	std::mutex terminal_;
	bool drawn_ = false;
	bool stop_ = false;
	std::condition_variable wake_;
	std::chrono::steady_clock::time_point start_;
	std::thread painter_;
};

} // namespace scan
