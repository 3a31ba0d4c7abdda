#include "pipeline.h"
#include "budget.h"
#include "name.h"
#include "system.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

namespace scan {
namespace {

// Tasks go to the workers in batches, so that handing them over costs
// little beside the few system calls that judge a loose image; the batches
// are written in the order the walk made them.
constexpr std::size_t BatchSize = 64;
// Tasks in flight at most: enough that no thread waits for work, few
// enough that memory does not grow with the tree.
constexpr std::size_t Window = 1024;
// What a thread takes from a batch at a time: as many tasks as take about
// this long, judging by the tasks judged so far. On a warm cache that is
// the whole batch, and handing over costs nothing measurable; where each
// task waits on slow storage it is one task, so that no thread is left
// with a long tail while the others idle.
constexpr std::chrono::nanoseconds Share = std::chrono::milliseconds(1);
// The processor time of the calling thread (ns).
std::uint64_t computed()
{
	timespec t{};
	if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) {
		return 0;
	}
	return static_cast<std::uint64_t>(t.tv_sec) * 1000000000U +
	       static_cast<std::uint64_t>(t.tv_nsec);
}

// Workers that judge at once on a warm cache at most. There judging is
// computing, and the threads of one process take turns at the kernel's lock
// on the descriptor table that they share (each image is opened and
// closed): past about this many, whatever the processors, a thread more
// costs the others more than it judges.
constexpr std::size_t Contended = 6;
// Parts judged at first, and then one in this many, whose processor time is
// measured.
constexpr std::uint64_t Sampled = 16;

} // namespace

// On a warm cache, a worker a processor but the writer's, which walks and
// judges too, and at least two (on two processors, two workers beside the
// writer judge fastest: bench/jobs.sh), up to Contended. None on one
// processor: a process of one thread judges faster than two taking turns.
// Where a thread mostly waits, all of them: on a cold disk or a share the
// more requests in flight, the faster, well past what would keep the
// processors busy.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as Options has them
std::size_t judges(std::optional<double> busy, unsigned processors, unsigned jobs)
{
	if (jobs <= 1) {
		return 0;
	}
	if (busy && *busy < Waiting) {
		return jobs;
	}
	if (processors <= 1) {
		return 0;
	}
	const std::size_t wanted = std::min(std::max<std::size_t>(2, processors - 1), Contended);
	return std::min<std::size_t>(jobs, wanted);
}

Pipeline::Pipeline(const Options &options, Sorter *sorter, Report &report)
    : options_(options), sorter_(sorter), report_(report),
      folderBudget_(budget::folders(sys::openFileLimit()))
{
	batch_ = std::make_unique<Batch>();
	if (options.jobs <= 1) {
		return;
	}
	// Started from the writer's thread alone, under the lock once any runs:
	// the workers read how many there are.
	workers_.reserve(options.jobs);
	if (options.jobsGiven) {
		start(options.jobs);
	}
}

// Starts workers until there are wanted; once one fails to start, no more
// are tried, and the run goes on with those there are: the writer judges
// too.
void Pipeline::start(std::size_t wanted)
{
	if (refused_ || workers_.size() >= wanted) {
		return;
	}
	try {
		while (workers_.size() < wanted) {
			const std::size_t slot = workers_.size();
			workers_.emplace_back([this, slot] { work(slot); });
		}
	} catch (const std::system_error &e) {
		refused_ = true;
		std::fprintf(stderr, "romtell-scan: %zu of %zu threads started: %s\n",
			     workers_.size(), wanted, e.what());
	}
}

Pipeline::~Pipeline()
{
	{
		const std::lock_guard<std::mutex> lock(mutex_);
		queue_.clear();
		closed_ = true;
	}
	work_.notify_all();
	for (std::thread &t : workers_) {
		t.join();
	}
}

// A batch goes when it is full, when it holds an archive, and, where the
// threads wait on the storage, whenever they have less waiting than a task
// each, so that none waits for the walk to fill one: on one processor the
// walk takes its turn among all of them, and a cold disk was 20% slower
// when batches went only full.
bool Pipeline::add(Task &&task)
{
	const bool heavy = task.kind == Kind::Archive;
	batch_->tasks.push_back(std::move(task));
	if (batch_->tasks.size() < BatchSize && !heavy &&
	    (workers_.empty() || !waiting() ||
	     waiting_.load(std::memory_order_relaxed) >= workers_.size())) {
		return true;
	}
	return submit();
}

// What judging an image has taken on average so far, in nanoseconds;
// nothing until one has been judged.
std::optional<double> Pipeline::mean() const
{
	const std::uint64_t judged = judged_.load(std::memory_order_relaxed);
	if (judged == 0) {
		return std::nullopt;
	}
	return static_cast<double>(spent_.load(std::memory_order_relaxed)) /
	       static_cast<double>(judged);
}

// The share of its time that a thread judging loose images computes;
// nothing until a part of them has been judged.
std::optional<double> Pipeline::busy() const
{
	const std::uint64_t took = partsTook_.load(std::memory_order_relaxed);
	if (took == 0) {
		return std::nullopt;
	}
	return static_cast<double>(partsComputed_.load(std::memory_order_relaxed)) /
	       static_cast<double>(took);
}

bool Pipeline::waiting() const
{
	const std::optional<double> b = busy();
	return b && *b < Waiting;
}

// How many tasks a thread takes at a time: one until an image has been
// judged, a batch while images are quick.
std::size_t Pipeline::share() const
{
	const std::optional<double> m = mean();
	if (!m) {
		return 1;
	}
	const double fits = static_cast<double>(Share.count()) / std::max(*m, 1.0);
	return fits >= static_cast<double>(BatchSize)
		       ? BatchSize
		       : std::max<std::size_t>(1, static_cast<std::size_t>(fits));
}

bool Pipeline::drain()
{
	if (!batch_->tasks.empty() && !submit()) {
		return false;
	}
	std::unique_lock<std::mutex> lock(mutex_);
	while (!order_.empty()) {
		if (!writeDone(lock)) {
			return false;
		}
		if (!order_.empty() && !order_.front()->done) {
			waitFront(lock);
		}
	}
	return true;
}

bool Pipeline::submit()
{
	std::unique_ptr<Batch> batch = std::move(batch_);
	batch_ = std::make_unique<Batch>();
	if (workers_.empty() && !options_.jobsGiven) {
		// No worker reads how many there are yet.
		start(judges(busy(), options_.processors, options_.jobs));
	}
	if (workers_.empty()) {
		judgeAll(*batch, options_.jobs);
		return writeAll(*batch);
	}
	std::unique_lock<std::mutex> lock(mutex_);
	if (!options_.jobsGiven) {
		start(judges(busy(), options_.processors, options_.jobs));
	}
	batch->left = batch->tasks.size();
	waiting_.fetch_add(batch->left, std::memory_order_relaxed);
	inFlight_ += batch->left;
	queue_.push_back(batch.get());
	order_.push_back(std::move(batch));
	// A worker that judges goes on to the next task itself: another is
	// woken only where there is room for it.
	if (active_ < allowed()) {
		work_.notify_one();
	}
	if (!writeDone(lock)) {
		return false;
	}
	while (full()) {
		waitFront(lock);
		if (!writeDone(lock)) {
			return false;
		}
	}
	return true;
}

// Whether the walk must wait for the front batch to be written: too many
// batches in flight, or too many folders held open by them.
bool Pipeline::full() const
{
	return !order_.empty() && (inFlight_ >= Window || Folder::live() > folderBudget_);
}

// Stops at the first task that cannot be written, and at a signal. Each
// task is placed before it is written, so that its line says where it
// went; one placed is always written.
bool Pipeline::writeAll(Batch &batch)
{
	return std::all_of(batch.tasks.begin(), batch.tasks.end(), [this](Task &t) {
		if (stopping()) {
			return false;
		}
		if (sorter_ != nullptr) {
			sorter_->place(t);
		}
		return report_.write(t);
	});
}

// Writes the batches at the front that are judged; the lock is let go
// while writing.
bool Pipeline::writeDone(std::unique_lock<std::mutex> &lock)
{
	while (!order_.empty() && order_.front()->done) {
		std::unique_ptr<Batch> batch = std::move(order_.front());
		order_.pop_front();
		inFlight_ -= batch->tasks.size();
		lock.unlock();
		const bool ok = writeAll(*batch);
		batch.reset();
		lock.lock();
		if (!ok) {
			return false;
		}
	}
	return true;
}

// Until the front batch is judged, the writer judges what is waiting
// rather than wait idle.
void Pipeline::waitFront(std::unique_lock<std::mutex> &lock)
{
	while (!order_.front()->done) {
		if (!queue_.empty()) {
			judgeNext(lock, options_.jobs);
			continue;
		}
		done_.wait(lock);
	}
}

// How many workers may judge at once. Where images are quick (a warm
// cache), judging is computing, and more threads than processors would
// only take turns; where each waits on the storage, all of them, so that
// many requests are in flight. Quick until an image has been judged.
// Without --jobs, as many as judges() finds help.
std::size_t Pipeline::allowed() const
{
	if (!options_.jobsGiven) {
		return std::min(workers_.size(),
				judges(busy(), options_.processors, options_.jobs));
	}
	return waiting() ? workers_.size()
			 : std::min<std::size_t>(options_.processors, workers_.size());
}

void Pipeline::work(std::size_t slot)
{
	std::unique_lock<std::mutex> lock(mutex_);
	for (;;) {
		work_.wait(lock,
			   [this] { return closed_ || (!queue_.empty() && active_ < allowed()); });
		if (queue_.empty()) {
			return;
		}
		const std::size_t before = allowed();
		++active_;
		judgeNext(lock, slot);
		--active_;
		done_.notify_one();
		// Slow images let the waiting workers in.
		if (allowed() > before) {
			work_.notify_all();
		}
	}
}

// Tasks from the batch first in the queue, judged with the lock let go.
void Pipeline::judgeNext(std::unique_lock<std::mutex> &lock, std::size_t slot)
{
	Batch *batch = queue_.front();
	const std::size_t waiting = waiting_.load(std::memory_order_relaxed);
	const std::size_t from = batch->next;
	const std::size_t to = std::min(batch->tasks.size(), from + share());
	batch->next = to;
	waiting_.store(waiting - (to - from), std::memory_order_relaxed);
	if (to == batch->tasks.size()) {
		queue_.pop_front();
	}
	lock.unlock();
	judgeSome(*batch, {from, to}, slot);
	lock.lock();
	batch->left -= to - from;
	batch->done = batch->left == 0;
}

void Pipeline::judgeAll(Batch &batch, std::size_t slot)
{
	judgeSome(batch, {0, batch.tasks.size()}, slot);
}

// A task that cannot be judged for want of memory is a failure of its own;
// the rest go on.
void Pipeline::judgeSome(Batch &batch, Part part, std::size_t slot)
{
	// Whether the threads wait or compute, learnt from parts of loose
	// images only (an archive's reading has locks of its own): the first
	// parts, then one in Sampled, since the processor's clock costs a
	// system call, and where tasks are slow a part is one task.
	const std::uint64_t nth = parts_.fetch_add(1, std::memory_order_relaxed);
	const bool loose = (nth < Sampled || nth % Sampled == 0) &&
			   std::all_of(batch.tasks.begin() + static_cast<std::ptrdiff_t>(part.from),
				       batch.tasks.begin() + static_cast<std::ptrdiff_t>(part.to),
				       [](const Task &t) { return t.kind == Kind::Image; });
	const std::uint64_t computedBefore = loose ? computed() : 0;
	const auto partStarted = std::chrono::steady_clock::now();
	for (std::size_t i = part.from; i < part.to; ++i) {
		Task &t = batch.tasks[i];
		// What a loose image costs is what the storage costs; an
		// archive's members are its own business.
		const bool timed = t.kind == Kind::Image;
		try {
			report_.judging(slot, &t.path);
			const auto started = std::chrono::steady_clock::now();
			judge(t, options_);
			const auto took = std::chrono::steady_clock::now() - started;
			// Named by the thread that judged it, so that the writer,
			// which places and writes every task alone, is spared it.
			if (options_.dats != nullptr) {
				name(t, *options_.dats);
			}
			report_.judging(slot, nullptr);
			if (timed) {
				spent_.fetch_add(static_cast<std::uint64_t>(
							 std::chrono::duration_cast<
								 std::chrono::nanoseconds>(took)
								 .count()),
						 std::memory_order_relaxed);
				judged_.fetch_add(1, std::memory_order_relaxed);
			}
		} catch (const std::exception &e) {
			report_.judging(slot, nullptr);
			t.outcome = Outcome::Failed;
			t.reason = e.what();
			t.members.clear();
			if (t.kind == Kind::Archive) {
				Member whole;
				whole.reason = e.what();
				t.members.push_back(std::move(whole));
			}
		}
	}
	if (loose && computedBefore != 0) {
		const auto took = std::chrono::steady_clock::now() - partStarted;
		partsComputed_.fetch_add(computed() - computedBefore, std::memory_order_relaxed);
		partsTook_.fetch_add(
			static_cast<std::uint64_t>(
				std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()),
			std::memory_order_relaxed);
	}
}

} // namespace scan
