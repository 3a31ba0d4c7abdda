#include "progress.h"
#include "system.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace scan {
namespace {

std::string decimal(double value, const char *format)
{
	std::array<char, 32> text{};
	std::snprintf(text.data(), text.size(), format, value);
	return text.data();
}

// The bytes of the character at at: a whole UTF-8 sequence, or one byte
// where none starts there.
std::size_t sequenceAt(const std::string &text, std::size_t at)
{
	const auto lead = static_cast<unsigned char>(text[at]);
	const std::size_t n = lead >= 0xF0 && lead < 0xF5   ? 4
			      : lead >= 0xE0 && lead < 0xF0 ? 3
			      : lead >= 0xC2 && lead < 0xE0 ? 2
							    : 1;
	if (at + n > text.size()) {
		return 1;
	}
	for (std::size_t i = 1; i < n; ++i) {
		if ((static_cast<unsigned char>(text[at + i]) & 0xC0U) != 0x80U) {
			return 1;
		}
	}
	return n;
}

// The character's code point, from its whole sequence.
std::uint32_t codePoint(std::string_view character)
{
	const auto byte = [&](std::size_t i) {
		return std::uint32_t{static_cast<unsigned char>(character[i])};
	};
	switch (character.size()) {
	case 2:
		return (byte(0) & 0x1FU) << 6U | (byte(1) & 0x3FU);
	case 3:
		return (byte(0) & 0x0FU) << 12U | (byte(1) & 0x3FU) << 6U | (byte(2) & 0x3FU);
	case 4:
		return (byte(0) & 0x07U) << 18U | (byte(1) & 0x3FU) << 12U |
		       (byte(2) & 0x3FU) << 6U | (byte(3) & 0x3FU);
	default:
		return byte(0);
	}
}

// Two columns on a terminal: the East Asian wide and full-width ranges and
// the pictographs. Any other character is taken for one, which is as wide
// as a terminal draws it or wider: the line may fall short, never over.
bool wide(std::uint32_t c)
{
	return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
	       (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
	       (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
	       (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
	       (c >= 0x20000 && c <= 0x3FFFD);
}

// The columns of the character at at, and its bytes.
std::size_t columnsAt(const std::string &text, std::size_t at, std::size_t &bytes)
{
	bytes = sequenceAt(text, at);
	return bytes > 1 && wide(codePoint(std::string_view(text).substr(at, bytes))) ? 2 : 1;
}

// The end of text in room columns, "..." where its start is cut; whole
// characters only.
std::string lastColumns(const std::string &text, std::size_t room)
{
	if (columnsOf(text) <= room) {
		return text;
	}
	const std::string cut = "...";
	if (room <= cut.size()) {
		return "";
	}
	std::vector<std::size_t> starts;
	for (std::size_t at = 0; at < text.size(); at += sequenceAt(text, at)) {
		starts.push_back(at);
	}
	std::size_t used = cut.size();
	std::size_t from = text.size();
	for (std::size_t i = starts.size(); i-- > 0;) {
		std::size_t bytes = 0;
		const std::size_t w = columnsAt(text, starts[i], bytes);
		if (used + w > room) {
			break;
		}
		used += w;
		from = starts[i];
	}
	return cut + text.substr(from);
}

} // namespace

std::size_t columnsOf(const std::string &text)
{
	std::size_t columns = 0;
	for (std::size_t at = 0; at < text.size();) {
		std::size_t bytes = 0;
		columns += columnsAt(text, at, bytes);
		at += bytes;
	}
	return columns;
}

// The last column is left free: a terminal that wraps on writing it would
// take the line to a second row, which the next redraw does not erase.
std::string progressLine(const Moment &moment, const format::Words *sorting, std::size_t columns)
{
	const auto written = static_cast<double>(moment.written);
	const auto found = static_cast<double>(moment.found);
	std::string text = decimal(written, "%.0f") + " of " + decimal(found, "%.0f");
	if (!moment.walked) {
		text += " files found so far";
	} else {
		text += " files (" + decimal(found > 0 ? 100 * written / found : 100, "%.0f") +
			"%)";
	}
	std::string time = "; " + decimal(moment.elapsed, "%.1f") + " s";
	if (moment.walked && written > 0 && found > written) {
		time += ", about " + decimal(moment.elapsed / written * (found - written), "%.0f") +
			" s left";
	}
	const std::vector<std::string> rest = {
		time, "; " + format::summary(moment.tally, sorting),
		"; " + decimal(moment.elapsed > 0 ? written / moment.elapsed : 0.0, "%.0f") +
			" files/s"};
	const std::string reading = "; reading ";
	const std::string path = format::shown(moment.reading, true);
	if (columns == 0) {
		if (!path.empty()) {
			text += reading + path;
		}
		for (const std::string &part : rest) {
			text += part;
		}
		return text;
	}
	const std::size_t limit = columns - 1;
	// The counts are ASCII.
	if (text.size() >= limit) {
		return text.substr(0, limit);
	}
	if (!path.empty() && text.size() + reading.size() < limit) {
		const std::string end = lastColumns(path, limit - text.size() - reading.size());
		if (!end.empty()) {
			text += reading + end;
		}
	}
	std::size_t used = columnsOf(text);
	for (const std::string &part : rest) {
		if (used + part.size() > limit) {
			break;
		}
		text += part;
		used += part.size();
	}
	return text;
}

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
// so far while the walk goes on, of all once it has ended; and a file that
// has taken over a second.
Moment Progress::now()
{
	Moment m;
	m.elapsed = seconds();
	m.written = written_.load(std::memory_order_relaxed);
	m.found = found_.load(std::memory_order_relaxed);
	m.walked = walked_.load(std::memory_order_relaxed);
	m.tally = counts_.tally();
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
	m.reading = std::move(path);
	return m;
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
		// The terminal's width at each redraw: a resize is followed.
		const std::string text =
			"\r\033[K" + progressLine(now(), sorting_, sys::terminalColumns(2));
		std::fwrite(text.data(), 1, text.size(), stderr);
		drawn_ = true;
	}
}

} // namespace scan
