#include "report.h"
#include "system.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace scan {
namespace {

using Json = nlohmann::ordered_json;

std::string base64(const std::string &bytes)
{
	static const std::string digits =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	out.reserve((bytes.size() + 2) / 3 * 4);
	// Three bytes make four digits of six bits; what is missing at the end
	// is padded with '='.
	for (std::size_t i = 0; i < bytes.size(); i += 3) {
		const std::size_t left = bytes.size() - i;
		std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16U;
		if (left > 1) {
			n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8U;
		}
		if (left > 2) {
			n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
		}
		out += digits[n >> 18U & 63U];
		out += digits[n >> 12U & 63U];
		out += left > 1 ? digits[n >> 6U & 63U] : '=';
		out += left > 2 ? digits[n & 63U] : '=';
	}
	return out;
}

// A name as a JSON string; where it is not UTF-8, which JSON cannot carry,
// the string shows each stray byte as U+FFFD and its exact bytes follow.
void putName(Json &record, const char *key, const std::string &name)
{
	record[key] = name;
	try {
		(void)Json(name).dump();
	} catch (const Json::type_error &) {
		record[std::string(key) + "_base64"] = base64(name);
	}
}

// An image's size and checksums, under --verify, as DAT files give them:
// the CRC-32 and SHA-1 in lower-case hexadecimal.
void putSums(Json &record, const Sums *sums)
{
	if (sums == nullptr || !sums->known) {
		return;
	}
	std::array<char, 9> crc{};
	std::snprintf(crc.data(), crc.size(), "%08" PRIx32, sums->crc32);
	record["size"] = sums->size;
	record["crc32"] = crc.data();
	record["sha1"] = sums->sha1;
}

// A C1 control at i, as UTF-8 writes them: C2 80 to C2 9F.
bool c1At(const std::string &text, std::size_t i)
{
	return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
	       (static_cast<unsigned char>(text[i + 1]) & 0xE0U) == 0x80U;
}

// JSON escapes the C0 controls, but lets DEL and the C1 controls through as
// they are: for a terminal those are escaped too (JSON may escape any
// character), so that no name can change the terminal.
std::string jsonLine(const Json &record, bool terminal)
{
	std::string text = record.dump(-1, ' ', false, Json::error_handler_t::replace);
	if (terminal) {
		std::string out;
		out.reserve(text.size());
		for (std::size_t i = 0; i < text.size(); ++i) {
			const bool c1 = c1At(text, i);
			if (text[i] != '\x7f' && !c1) {
				out += text[i];
				continue;
			}
			std::array<char, 7> escape{};
			std::snprintf(escape.data(), escape.size(), "\\u%04x",
				      static_cast<unsigned char>(c1 ? text[++i] : text[i]));
			out += escape.data();
		}
		text = std::move(out);
	}
	return text + '\n';
}

std::string display(const std::string &path, const std::string *member)
{
	return member == nullptr ? path : path + '/' + *member;
}

std::string decimal(double value, const char *format)
{
	std::array<char, 32> text{};
	std::snprintf(text.data(), text.size(), format, value);
	return text.data();
}

// A name as a terminal is to show it: a control character in a name (an
// archive's member may carry any) is written as an escape, so that it
// cannot move the cursor or change the terminal. Into a pipe or a file the
// bytes go as they are.
std::string shown(const std::string &name, bool terminal)
{
	if (!terminal) {
		return name;
	}
	std::string out;
	out.reserve(name.size());
	for (std::size_t i = 0; i < name.size(); ++i) {
		const auto c = static_cast<unsigned char>(name[i]);
		const bool c1 = c1At(name, i);
		if (c >= 0x20 && c != 0x7F && !c1) {
			out += name[i];
			continue;
		}
		std::array<char, 9> escape{};
		if (c1) {
			std::snprintf(escape.data(), escape.size(), "\\xC2\\x%02X",
				      static_cast<unsigned char>(name[++i]));
		} else {
			std::snprintf(escape.data(), escape.size(), "\\x%02X", c);
		}
		out += escape.data();
	}
	return out;
}

const Placement *sorted(const Placement &placement)
{
	return placement.result == Placement::Result::None ? nullptr : &placement;
}

} // namespace

Report::Report(const Options &options)
    : options_(options), sorting_(options.sort != Sort::None),
      start_(std::chrono::steady_clock::now())
{
	stderrTerminal_ = sys::isTerminal(2);
	progress_ = options.progress > 0 || (options.progress < 0 && stderrTerminal_);
	stdoutTerminal_ = sys::isTerminal(1);
	busy_.resize(std::size_t{options.jobs} + 1);
	if (progress_) {
		painter_ = std::thread([this] { progressLoop(); });
	}
}

Report::~Report()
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

bool Report::wanted(Outcome outcome) const
{
	return scan::wanted(options_, outcome);
}

// The verdict in the form asked for and, when sorting, where the image went
// or why it stayed.
void Report::verdict(const std::string &path, const std::string *member, Outcome outcome,
		     const Placement *placed, bool settle)
{
	(outcome == Outcome::Gbdk ? gbdk_ : asm_).fetch_add(1, std::memory_order_relaxed);
	if (!wanted(outcome)) {
		return;
	}
	const bool went = placed != nullptr && placed->result == Placement::Result::Placed;
	const bool moving = options_.sort == Sort::Move;
	const char *word = outcome == Outcome::Gbdk ? "GBDK" : "ASM";
	switch (options_.form) {
	case Form::Lines: {
		// romtell's own line: the name right-aligned in 40 columns.
		const std::string name = shown(display(path, member), stdoutTerminal_);
		std::string line(name.size() < 40 ? 40 - name.size() : 0, ' ');
		line += name;
		line += " -- ";
		line += word;
		if (went) {
			line += options_.dryRun
					? (moving ? " -> would move to " : " -> would copy to ")
					: " -> ";
			line += shown(placed->destination, stdoutTerminal_);
		}
		line += '\n';
		put(line);
		break;
	}
	case Form::Paths: {
		// Where the image is now: in a dry run, still where it was.
		std::string name = shown(went && !options_.dryRun ? placed->destination
								  : display(path, member),
					 stdoutTerminal_);
		name += options_.nul ? '\0' : '\n';
		put(name);
		break;
	}
	case Form::Json: {
		Json record;
		putName(record, "path", path);
		if (member != nullptr) {
			putName(record, "member", *member);
		}
		record["verdict"] = word;
		putSums(record, sums_);
		if (went) {
			putName(record,
				options_.dryRun ? (moving ? "would_move_to" : "would_copy_to")
						: (moving ? "moved_to" : "copied_to"),
				placed->destination);
		} else if (placed != nullptr) {
			putName(record, options_.dryRun ? "would_stay" : "left", placed->reason);
		}
		put(jsonLine(record, stdoutTerminal_));
		break;
	}
	}
	if (placed == nullptr || !settle) {
		return;
	}
	if (went) {
		placed_.fetch_add(1, std::memory_order_relaxed);
		if (member != nullptr) {
			placedInArchives_.fetch_add(1, std::memory_order_relaxed);
		}
		return;
	}
	left_.fetch_add(1, std::memory_order_relaxed);
	if (!placed->silent) {
		note(path, std::string(options_.dryRun
					       ? (moving ? "would not move: " : "would not copy: ")
					       : (moving ? "not moved: " : "not copied: ")) +
				   placed->reason);
	}
}

// The progress line, if drawn, gone, so that what comes is not written over
// it; the caller holds terminal_.
void Report::erase()
{
	if (drawn_) {
		std::fputs("\r\033[K", stderr);
		drawn_ = false;
	}
}

// A line on standard error, in its place among the output's.
void Report::note(const std::string &name, const std::string &text)
{
	std::fflush(stdout);
	const std::string line = "romtell-scan: " + shown(name, stderrTerminal_) + ": " +
				 shown(text, stderrTerminal_) + "\n";
	const std::lock_guard<std::mutex> lock(terminal_);
	erase();
	std::fwrite(line.data(), 1, line.size(), stderr);
}

// An archive of one image goes whole, by that image's verdict; one of
// none or several stays where it is, and a line says so.
void Report::archive(const Task &task)
{
	const auto [images, broken] = held(task);
	const Member *only = images == 1 && !broken ? &task.members.front() : nullptr;
	if (only != nullptr && only->outcome != Outcome::Failed &&
	    sorted(task.placement) != nullptr) {
		warning(task.path, *only);
		sums_ = &only->sums;
		verdict(task.path, &only->name, only->outcome, &task.placement);
		return;
	}
	// Each member's record says why it did not go, the archive's line once;
	// the images that stay count as left, the archive's failure apart.
	const Placement *left =
		task.placement.result == Placement::Result::Left ? &task.placement : nullptr;
	std::uint64_t staying = 0;
	for (const Member &m : task.members) {
		const std::string *member = m.name.empty() ? nullptr : &m.name;
		warning(task.path, m);
		sums_ = &m.sums;
		if (m.outcome == Outcome::Failed) {
			failure(task.path, member, m.reason);
			if (member == nullptr) {
				failed_.fetch_sub(1, std::memory_order_relaxed);
				archivesFailed_.fetch_add(1, std::memory_order_relaxed);
			}
		} else {
			verdict(task.path, member, m.outcome, left, false);
			staying += left != nullptr && wanted(m.outcome) ? 1 : 0;
		}
	}
	left_.fetch_add(staying, std::memory_order_relaxed);
	if (!sorting_ || broken || images == 1) {
		return;
	}
	const char *stays = options_.dryRun ? ": would be left where it is" : ": left where it is";
	note(task.path,
	     (images == 0 ? std::string("no image inside") : task.placement.reason) + stays);
}

void Report::failure(const std::string &path, const std::string *member, const std::string &reason)
{
	failed_.fetch_add(1, std::memory_order_relaxed);
	if (options_.form == Form::Json) {
		Json record;
		putName(record, "path", path);
		if (member != nullptr) {
			putName(record, "member", *member);
		}
		record["error"] = reason;
		put(jsonLine(record, stdoutTerminal_));
	}
	note(display(path, member), reason);
}

// What libarchive warned of in reading a member, before its verdict: a
// line on standard error, and a record of its own with --json. The run's
// status is then 1, as bsdtar's is.
void Report::warning(const std::string &path, const Member &member)
{
	if (member.warning.empty()) {
		return;
	}
	warned_.fetch_add(1, std::memory_order_relaxed);
	if (options_.form == Form::Json) {
		Json record;
		putName(record, "path", path);
		putName(record, "member", member.name);
		record["warning"] = member.warning;
		put(jsonLine(record, stdoutTerminal_));
	}
	note(display(path, &member.name), "warning: " + member.warning);
}

bool Report::write(const Task &task)
{
	if (outputFailed_) {
		return false;
	}
	if (progress_ && stdoutTerminal_) {
		const std::lock_guard<std::mutex> lock(terminal_);
		erase();
	}
	written_.fetch_add(1, std::memory_order_relaxed);
	switch (task.kind) {
	case Kind::Failure:
		failure(task.path, nullptr, task.reason);
		if (task.unit != Task::Unit::Image) {
			failed_.fetch_sub(1, std::memory_order_relaxed);
			(task.unit == Task::Unit::Folder ? foldersFailed_ : archivesFailed_)
				.fetch_add(1, std::memory_order_relaxed);
		}
		break;
	case Kind::Image:
	case Kind::Stream:
		sums_ = &task.sums;
		if (task.outcome == Outcome::Failed) {
			failure(task.path, nullptr, task.reason);
		} else {
			verdict(task.path, nullptr, task.outcome, sorted(task.placement));
		}
		break;
	case Kind::Archive:
		archive(task);
		break;
	}
	sums_ = nullptr;
	if (progress_ && stdoutTerminal_) {
		std::fflush(stdout);
	}
	return checkOutput();
}

// The error is taken at the write that met it: EPIPE is a reader gone, of
// which nothing more is said.
void Report::put(const std::string &bytes)
{
	if (outputFailed_) {
		return;
	}
	if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
		outputFailed_ = true;
		outputError_ = errno;
	}
}

bool Report::checkOutput()
{
	if (std::ferror(stdout) != 0) {
		outputFailed_ = true;
	}
	return !outputFailed_;
}

bool Report::finish()
{
	if (!outputFailed_ && std::fflush(stdout) != 0) {
		outputFailed_ = true;
		outputError_ = errno;
	}
	const std::lock_guard<std::mutex> lock(terminal_);
	stop_ = true;
	erase();
	if (outputFailed_ && outputError_ != EPIPE) {
		std::fprintf(stderr, "romtell-scan: standard output: %s\n",
			     std::strerror(outputError_ != 0 ? outputError_ : EIO));
	}
	// Stopped by a signal, the summary says how far the run came.
	if (stopping()) {
		std::fputs("romtell-scan: stopped by a signal\n", stderr);
	}
	if (progress_ || stopping()) {
		std::fputs(("romtell-scan: " + counts() + ", in " + decimal(seconds(), "%.1f") +
			    " s\n")
				   .c_str(),
			   stderr);
	}
	return !outputFailed_;
}

void Report::found()
{
	found_.fetch_add(1, std::memory_order_relaxed);
}

void Report::walked()
{
	walked_.store(true, std::memory_order_relaxed);
}

void Report::judging(std::size_t slot, const std::string *path)
{
	if (!progress_ || slot >= busy_.size()) {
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

double Report::seconds() const
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

namespace {

// "1 folder", "2 archives".
std::string some(std::uint64_t n, const char *one, const char *many)
{
	return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

// All in images: those judged, those that failed, and, when sorting, those
// that went and those that stayed; archives and folders that could not be
// read, and libarchive's warnings, are counted apart.
std::string Report::counts() const
{
	const std::uint64_t gbdk = gbdk_.load(std::memory_order_relaxed);
	const std::uint64_t asms = asm_.load(std::memory_order_relaxed);
	const std::uint64_t failed = failed_.load(std::memory_order_relaxed);
	std::string text = std::to_string(gbdk + asms + failed) +
			   " images: " + std::to_string(gbdk) + " GBDK, " + std::to_string(asms) +
			   " ASM, " + std::to_string(failed) + " failed";
	if (sorting_) {
		const bool moving = options_.sort == Sort::Move;
		const char *done = options_.dryRun ? (moving ? "to move" : "to copy")
						   : (moving ? "moved" : "copied");
		const std::uint64_t inArchives = placedInArchives_.load(std::memory_order_relaxed);
		text += "; " + std::to_string(placed_.load(std::memory_order_relaxed)) + " " + done;
		if (inArchives > 0) {
			text += " (" + std::to_string(inArchives) + " in " +
				some(inArchives, "archive", "archives") + " " + done + " whole)";
		}
		text += ", " + std::to_string(left_.load(std::memory_order_relaxed)) +
			(options_.dryRun ? " to leave" : " left");
	}
	const std::uint64_t archives = archivesFailed_.load(std::memory_order_relaxed);
	const std::uint64_t folders = foldersFailed_.load(std::memory_order_relaxed);
	if (archives + folders > 0) {
		text += "; ";
		if (archives > 0) {
			text += some(archives, "archive", "archives");
		}
		if (archives > 0 && folders > 0) {
			text += " and ";
		}
		if (folders > 0) {
			text += some(folders, "folder", "folders");
		}
		text += " could not be read";
	}
	// Images judged all the same, but the run's status is 1 for them.
	const std::uint64_t warned = warned_.load(std::memory_order_relaxed);
	if (warned > 0) {
		text += "; " + some(warned, "warning", "warnings");
	}
	return text;
}

// How far the run has come in files (images and archives): of those found
// so far while the walk goes on, of all once it has ended, with the share
// done and the time left; and a file that has taken over a second.
std::string Report::progressLine()
{
	const double elapsed = seconds();
	const auto written = static_cast<double>(written_.load(std::memory_order_relaxed));
	const auto found = static_cast<double>(found_.load(std::memory_order_relaxed));
	std::string line = "\r\033[K" + decimal(written, "%.0f") + " of " + decimal(found, "%.0f");
	if (!walked_.load(std::memory_order_relaxed)) {
		line += " files found so far";
	} else {
		line += " files (" + decimal(found > 0 ? 100 * written / found : 100, "%.0f") +
			"%)";
	}
	line += ": " + counts() + "; " + decimal(elapsed > 0 ? written / elapsed : 0.0, "%.0f") +
		" files/s; " + decimal(elapsed, "%.1f") + " s";
	if (walked_.load(std::memory_order_relaxed) && written > 0 && found > written) {
		line += ", about " + decimal(elapsed / written * (found - written), "%.0f") +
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
		line += "; reading " +
			shown(path.size() > Most ? "..." + path.substr(path.size() - Most) : path,
			      true);
	}
	return line;
}

// About ten times a second, never faster: a terminal's redraw must not
// cost the run its speed.
void Report::progressLoop()
{
	std::unique_lock<std::mutex> lock(terminal_);
	while (!stop_) {
		wake_.wait_for(lock, std::chrono::milliseconds(100));
		if (stop_) {
			break;
		}
		const std::string line = progressLine();
		std::fwrite(line.data(), 1, line.size(), stderr);
		drawn_ = true;
	}
}

} // namespace scan
