// romtell-scan: romtell's verdict on every image of a collection, archives
// included, in one process.
#include "report.h"
#include "scan.h"
#include "sort.h"
#include "walk.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal)
{
	stopSignal = signal;
}

enum Status : int {
	AllJudged = 0,
	SomeFailed = 1,
	Usage = 2, // or standard output could not be written
};

unsigned processors()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
		return static_cast<unsigned>(CPU_COUNT(&set));
	}
	return std::max(1U, std::thread::hardware_concurrency());
}

// Tasks go to the workers in batches, so that handing them over costs
// little beside the few system calls that judge a loose image; the batches
// are written in the order the walk made them.
constexpr std::size_t BatchSize = 64;
// Batches in flight at most, for each thread: enough that none waits for
// work, few enough that memory does not grow with the tree.
constexpr std::size_t WindowPerJob = 4;

struct Batch {
	std::vector<scan::Task> tasks;
	bool done = false;
};

class Pipeline {
public:
	Pipeline(const scan::Options &options, scan::Report &report)
	    : options_(options), report_(report)
	{
		batch_ = std::make_unique<Batch>();
		batch_->tasks.reserve(BatchSize);
		if (options.jobs > 1) {
			for (unsigned i = 0; i < options.jobs; ++i) {
				workers_.emplace_back([this] { work(); });
			}
		}
	}

	~Pipeline()
	{
		{
			// What is still waiting is not wanted: the run has ended,
			// or been stopped.
			const std::lock_guard<std::mutex> lock(mutex_);
			queue_.clear();
			closed_ = true;
		}
		work_.notify_all();
		for (std::thread &t : workers_) {
			t.join();
		}
	}

	Pipeline(const Pipeline &) = delete;
	Pipeline &operator=(const Pipeline &) = delete;

	bool add(scan::Task &&task)
	{
		const bool heavy = task.kind == scan::Kind::Archive;
		batch_->tasks.push_back(std::move(task));
		if (batch_->tasks.size() < BatchSize && !heavy) {
			return true;
		}
		return submit();
	}

	// Everything written; false if standard output failed.
	bool drain()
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

private:
	bool submit()
	{
		std::unique_ptr<Batch> batch = std::move(batch_);
		batch_ = std::make_unique<Batch>();
		batch_->tasks.reserve(BatchSize);
		if (workers_.empty()) {
			for (scan::Task &t : batch->tasks) {
				scan::judge(t, options_);
			}
			return writeAll(*batch);
		}
		std::unique_lock<std::mutex> lock(mutex_);
		queue_.push_back(batch.get());
		order_.push_back(std::move(batch));
		work_.notify_one();
		if (!writeDone(lock)) {
			return false;
		}
		while (order_.size() >= WindowPerJob * (workers_.size() + 1)) {
			waitFront(lock);
			if (!writeDone(lock)) {
				return false;
			}
		}
		return true;
	}

	// Stops at the first task that cannot be written.
	bool writeAll(const Batch &batch)
	{
		return std::all_of(batch.tasks.begin(), batch.tasks.end(),
				   [this](const scan::Task &t) { return report_.write(t); });
	}

	// Writes the batches at the front that are judged; the lock is let go
	// while writing.
	bool writeDone(std::unique_lock<std::mutex> &lock)
	{
		while (!order_.empty() && order_.front()->done) {
			std::unique_ptr<Batch> batch = std::move(order_.front());
			order_.pop_front();
			lock.unlock();
			const bool ok = writeAll(*batch);
			lock.lock();
			if (!ok) {
				return false;
			}
		}
		return true;
	}

	// Until the front batch is judged, the writer judges what is waiting
	// rather than wait idle.
	void waitFront(std::unique_lock<std::mutex> &lock)
	{
		while (!order_.front()->done) {
			if (!queue_.empty()) {
				judgeNext(lock);
				continue;
			}
			done_.wait(lock);
		}
	}

	void work()
	{
		std::unique_lock<std::mutex> lock(mutex_);
		for (;;) {
			work_.wait(lock, [this] { return closed_ || !queue_.empty(); });
			if (queue_.empty()) {
				return;
			}
			judgeNext(lock);
			done_.notify_one();
		}
	}

	// The batch first in the queue, judged with the lock let go.
	void judgeNext(std::unique_lock<std::mutex> &lock)
	{
		Batch *batch = queue_.front();
		queue_.pop_front();
		lock.unlock();
		for (scan::Task &t : batch->tasks) {
			scan::judge(t, options_);
		}
		lock.lock();
		batch->done = true;
	}

	const scan::Options &options_;
	scan::Report &report_;
	std::unique_ptr<Batch> batch_;
	std::mutex mutex_;
	std::condition_variable work_;
	std::condition_variable done_;
	std::deque<Batch *> queue_;
	std::deque<std::unique_ptr<Batch>> order_;
	bool closed_ = false;
	std::vector<std::thread> workers_;
};

std::string lower(std::string s)
{
	std::transform(s.begin(), s.end(), s.begin(),
		       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
	return s;
}

int scanMain(int argc, char **argv)
{
	scan::Options options;
	std::string only;
	bool paths = false;
	bool json = false;
	bool progress = false;
	bool noProgress = false;
	bool noArchives = false;
	unsigned jobs = processors();
	std::string moveTo;
	std::string copyTo;

	CLI::App app{"Tells GBDK-built Game Boy ROM images from the rest, for every image under "
		     "each PATH (a folder, walked; an image; an archive), archives included.",
		     "romtell-scan"};
	app.set_version_flag("--version", std::string("romtell-scan ") + ROMTELL_VERSION);
	// One word, split here: a list option would take the PATHs after it.
	std::string extensionList = "gb,gbc,sgb";
	app.add_option("--ext", extensionList,
		       "The extensions of images in a walk, comma-separated (default gb,gbc,sgb)")
		->type_name("LIST");
	app.add_flag("-L,--follow", options.follow, "Follow symbolic links in a walk");
	app.add_flag("--no-archives", noArchives, "Judge loose files only, no archive's members");
	app.add_flag("--verify", options.verify,
		     "Read each image whole: the archive's checksum verified, and with --json "
		     "its size, CRC-32 and SHA-1");
	app.add_option("--only", only, "Only the images with this verdict")
		->check(CLI::IsMember({"gbdk", "asm"}, CLI::ignore_case));
	auto *pathsFlag = app.add_flag("--paths", paths, "Only the paths, one a line");
	auto *nulFlag = app.add_flag("-0,--null", options.nul,
				     "Only the paths, each ended by a NUL byte (for xargs -0)");
	auto *jsonFlag =
		app.add_flag("--json", json, "JSON Lines, one object per image or failure");
	jsonFlag->excludes(pathsFlag)->excludes(nulFlag);
	auto *progressFlag =
		app.add_flag("--progress", progress, "A progress line even when not on a terminal");
	app.add_flag("--no-progress", noProgress, "No progress line, even on a terminal")
		->excludes(progressFlag);
	app.add_option("-j,--jobs", jobs, "Threads that judge (default: the processors available)")
		->check(CLI::Range(1U, 1024U));
	auto *moveOption =
		app.add_option("--move-to", moveTo,
			       "Move each image to DIR/GBDK or DIR/ASM, under its path in PATH");
	moveOption->type_name("DIR");
	app.add_option("--copy-to", copyTo, "Copy each image to DIR/GBDK or DIR/ASM, likewise")
		->type_name("DIR")
		->excludes(moveOption);
	app.add_flag("--dry-run", options.dryRun,
		     "With --move-to or --copy-to: say what would be done, and do nothing");
	app.add_option("PATH", options.paths, "Folders, images and archives (default: .)");
	app.footer("Exit status: 0 when every image found was judged, 1 when anything could not "
		   "be read, 2 for a usage error or when standard output could not be written. "
		   "See romtell-scan(1).");

	try {
		app.parse(argc, argv);
	} catch (const CLI::Success &e) {
		return app.exit(e);
	} catch (const CLI::ParseError &e) {
		std::fprintf(stderr, "romtell-scan: %s\nTry 'romtell-scan --help' for more.\n",
			     e.what());
		return Usage;
	}

	for (std::size_t start = 0;;) {
		const std::size_t comma = extensionList.find(',', start);
		std::string ext = lower(extensionList.substr(start, comma - start));
		if (!ext.empty() && ext.front() == '.') {
			ext.erase(0, 1);
		}
		if (ext.empty()) {
			std::fputs("romtell-scan: --ext: an empty extension\n", stderr);
			return Usage;
		}
		options.extensions.push_back("." + ext);
		if (comma == std::string::npos) {
			break;
		}
		start = comma + 1;
	}
	options.archives = !noArchives;
	options.only = only.empty()            ? scan::Only::All
		       : lower(only) == "gbdk" ? scan::Only::Gbdk
					       : scan::Only::Asm;
	options.form = json                     ? scan::Form::Json
		       : (paths || options.nul) ? scan::Form::Paths
						: scan::Form::Lines;
	options.progress = progress ? 1 : noProgress ? 0 : -1;
	options.jobs = jobs;
	if (options.paths.empty()) {
		options.paths.emplace_back(".");
	}
	if (!moveTo.empty() || !copyTo.empty()) {
		options.sort = moveTo.empty() ? scan::Sort::Copy : scan::Sort::Move;
		options.sortTo = moveTo.empty() ? copyTo : moveTo;
	} else if (options.dryRun) {
		std::fputs("romtell-scan: --dry-run goes with --move-to or --copy-to\n", stderr);
		return Usage;
	}

	std::unique_ptr<scan::Sorter> sorter;
	if (options.sort != scan::Sort::None) {
		sorter = std::make_unique<scan::Sorter>(options);
		const std::string refused = sorter->prepare();
		if (!refused.empty()) {
			std::fprintf(stderr, "romtell-scan: %s\n", refused.c_str());
			return Usage;
		}
	}

	// The first SIGINT or SIGTERM lets the image in hand be finished and
	// ends the run there; a second one ends it at once.
	struct sigaction stop {};
	stop.sa_handler = onStopSignal;
	stop.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
	sigemptyset(&stop.sa_mask);
	sigaction(SIGINT, &stop, nullptr);
	sigaction(SIGTERM, &stop, nullptr);

	scan::Report report(options, sorter.get());
	{
		Pipeline pipeline(options, report);
		if (scan::walk(options,
			       [&](scan::Task &&t) { return pipeline.add(std::move(t)); })) {
			pipeline.drain();
		}
	}
	if (!report.finish()) {
		return Usage;
	}
	return report.anyFailure() || scan::stopping() ? SomeFailed : AllJudged;
}

} // namespace

bool scan::stopping()
{
	return stopSignal != 0;
}

int main(int argc, char **argv)
{
	// A reader that has gone, or a size limit on the file that standard
	// output goes to, fails the write (EPIPE, EFBIG), and the status says
	// that the listing is not whole.
	std::signal(SIGPIPE, SIG_IGN);
	std::signal(SIGXFSZ, SIG_IGN);
	// A file or a pipe takes the output in large writes; a terminal still
	// shows each line as it comes.
	static std::array<char, 1 << 16> buffer;
	if (isatty(STDOUT_FILENO) != 1) {
		std::setvbuf(stdout, buffer.data(), _IOFBF, buffer.size());
	}
	// Out of memory, or a thread that cannot be started: a failure of the
	// run, said as one.
	try {
		return scanMain(argc, argv);
	} catch (const std::exception &e) {
		std::fprintf(stderr, "romtell-scan: %s\n", e.what());
		return Usage;
	}
}
