#include "progress.h"

#include <array>
#include <cstdio>

namespace scan {
namespace {

std::string decimal(double value, const char *format)
{
	std::array<char, 32> text{};
	std::snprintf(text.data(), text.size(), format, value);
	return text.data();
}

} // namespace

Progress::Progress(bool on, std::size_t slots, const Counts &counts, const format::Words *sorting)
    : on_(on), counts_(counts), sorting_(sorting), start_(std::chrono::steady_clock::now())
{
	busy_.resize(slots);
	if (on_) {
		painter_ = std::thread([this] { loop(); });
	}
}

Progress::~Progress()
{
	if (painter_.joinable()) {
		{
			const std::lock_guard<std::mutex> lock(terminal_);
			stop_ = true;
		}
		wake_.notify_all();
		painter_.join();
	}
}

void Progress::found()
{
	found_.fetch_add(1, std::memory_order_relaxed);
}

void Progress::walked()
{
	walked_.store(true, std::memory_order_relaxed);
}

void Progress::wrote()
{
	written_.fetch_add(1, std::memory_order_relaxed);
}

void Progress::judging(std::size_t slot, const std::string *path)
{
	if (!on_ || slot >= busy_.size()) {
		return;
	}
	Busy &b = busy_[slot];
	const std::lock_guard<std::mutex> lock(b.lock);
	b.busy = path != nullptr;
	b.path = path;
	if (path != nullptr) {
		b.since = std::chrono::steady_clock::now();
	}
}

// The line, if drawn, gone, so that what comes is not written over it; the
// caller holds terminal_.
void Progress::erase()
{
	if (drawn_) {
		std::fputs("\r\033[K", stderr);
		drawn_ = false;
	}
}

void Progress::say(const std::string &text)
{
	const std::lock_guard<std::mutex> lock(terminal_);
	erase();
	std::fwrite(text.data(), 1, text.size(), stderr);
}

void Progress::clear()
{
	const std::lock_guard<std::mutex> lock(terminal_);
	erase();
}

void Progress::end(const std::string &last)
{
	const std::lock_guard<std::mutex> lock(terminal_);
	stop_ = true;
	erase();
	std::fputs(last.c_str(), stderr);
}

double Progress::seconds() const
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

// How far the run has come in files (images and archives): of those found
// so far while the walk goes on, of all once it has ended, with the share
// done and the time left; and a file that has taken over a second.
std::string Progress::line()
{
	const double elapsed = seconds();
	const auto written = static_cast<double>(written_.load(std::memory_order_relaxed));
	const auto found = static_cast<double>(found_.load(std::memory_order_relaxed));
	const bool walked = walked_.load(std::memory_order_relaxed);
	std::string text = "\r\033[K" + decimal(written, "%.0f") + " of " + decimal(found, "%.0f");
	if (!walked) {
		text += " files found so far";
	} else {
		text += " files (" + decimal(found > 0 ? 100 * written / found : 100, "%.0f") +
			"%)";
	}
	text += ": " + format::summary(counts_.tally(), sorting_) + "; " +
		decimal(elapsed > 0 ? written / elapsed : 0.0, "%.0f") + " files/s; " +
		decimal(elapsed, "%.1f") + " s";
	if (walked && written > 0 && found > written) {
		text += ", about " + decimal(elapsed / written * (found - written), "%.0f") +
			" s left";
	}
	const auto now = std::chrono::steady_clock::now();
	// The slot busy longest, over a second, and its path, taken while its
	// lock is held.
	std::string path;
	std::chrono::steady_clock::time_point oldest = now - std::chrono::seconds(1);
	for (Busy &b : busy_) {
		const std::lock_guard<std::mutex> lock(b.lock);
		if (b.busy && b.since < oldest) {
			oldest = b.since;
			path = *b.path;
		}
	}
	if (!path.empty()) {
		// The end of the name, which says most, on one line.
		constexpr std::size_t Most = 48;
		text += "; reading " +
			format::shown(path.size() > Most ? "..." + path.substr(path.size() - Most)
							 : path,
				      true);
	}
	return text;
}

// About ten times a second, never faster: a terminal's redraw must not cost
// the run its speed.
void Progress::loop()
{
	std::unique_lock<std::mutex> lock(terminal_);
	while (!stop_) {
		wake_.wait_for(lock, std::chrono::milliseconds(100));
		if (stop_) {
			break;
		}
		const std::string text = line();
		std::fwrite(text.data(), 1, text.size(), stderr);
		drawn_ = true;
	}
}

} // namespace scan
