// From the walk to the output: tasks are judged in batches by worker
// threads, then, in the order the walk found them, placed by the sorter
// (when sorting) and written by the report.
#pragma once

#include "report.h"
#include "scan.h"
#include "sort.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace scan {

// A judging thread that computes less than this share of its time waits on
// the storage (its processor time over the time it took).
constexpr double Waiting = 0.5;

// How many workers judge at once without --jobs, beside the writer, which
// judges too while it waits and walks in between: for the share of its time
// that a judging thread computes (nothing before any is measured), the
// processors, and at most jobs. None for one processor: a process of one
// thread judges faster than two taking turns.
std::size_t judges(std::optional<double> busy, unsigned processors, unsigned jobs);

class Pipeline {
public:
	// sorter may be null. With --jobs, starts options.jobs threads where it
	// can; without it, as many as judges() wants as it learns, up to
	// options.jobs. With fewer, or none, it goes on with those it has and
	// says so.
	Pipeline(const Options &options, Sorter *sorter, Report &report);
	// Waits for the workers; what is still waiting is not wanted: the run
	// has ended, or been stopped.
	~Pipeline();
	Pipeline(const Pipeline &) = delete;
	Pipeline &operator=(const Pipeline &) = delete;

	// Takes a task from the walk; false once standard output has failed.
	bool add(Task &&task);
	// Everything written; false if standard output failed.
	bool drain();

private:
	// Written as one, in the walk's order; judged in parts by any
	// threads.
	struct Batch {
		std::vector<Task> tasks;
		std::size_t next = 0; // the first task no thread has taken
		std::size_t left = 0; // tasks not yet judged
		bool done = false;
	};

	bool submit();
	bool writeAll(Batch &batch);
	bool writeDone(std::unique_lock<std::mutex> &lock);
	void waitFront(std::unique_lock<std::mutex> &lock);
	[[nodiscard]] bool full() const;
	void work(std::size_t slot);
	void judgeNext(std::unique_lock<std::mutex> &lock, std::size_t slot);
	void judgeAll(Batch &batch, std::size_t slot);
	// Tasks [from, to) of a batch.
	struct Part {
		std::size_t from = 0;
		std::size_t to = 0;
	};
	void judgeSome(Batch &batch, Part part, std::size_t slot);
	void start(std::size_t wanted);
	[[nodiscard]] std::optional<double> mean() const;
	[[nodiscard]] std::optional<double> busy() const;
	[[nodiscard]] bool waiting() const;
	[[nodiscard]] std::size_t share() const;
	[[nodiscard]] std::size_t allowed() const;

	const Options &options_;
	Sorter *sorter_;
	Report &report_;
	std::unique_ptr<Batch> batch_;
	std::mutex mutex_;
	std::condition_variable work_;
	std::condition_variable done_;
	std::deque<Batch *> queue_;
	// Tasks in the queue that no thread has taken: written under the
	// lock, read without it by the walk.
	std::atomic<std::size_t> waiting_{0};
	// Tasks submitted and not yet written.
	std::size_t inFlight_ = 0;
	// Workers judging now.
	std::size_t active_ = 0;
	// The loose images judged, and the time they took in all (ns).
	std::atomic<std::uint64_t> judged_{0};
	std::atomic<std::uint64_t> spent_{0};
	// The parts of loose images judged: the time they took, and the
	// processor time of the threads that judged them (ns).
	std::atomic<std::uint64_t> partsTook_{0};
	std::atomic<std::uint64_t> partsComputed_{0};
	// The parts begun, measured or not.
	std::atomic<std::uint64_t> parts_{0};
	// No more threads can be started.
	bool refused_ = false;
	std::deque<std::unique_ptr<Batch>> order_;
	bool closed_ = false;
	std::size_t folderBudget_;
	std::vector<std::thread> workers_;
};

} // namespace scan
