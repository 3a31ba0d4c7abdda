#include "report.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <unistd.h>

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

std::string jsonLine(const Json &record)
{
	return record.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

std::string display(const std::string &path, const std::string *member)
{
	return member == nullptr ? path : path + '/' + *member;
}

} // namespace

Report::Report(const Options &options, Sorter *sorter)
    : options_(options), sorter_(sorter), start_(std::chrono::steady_clock::now())
{
	progress_ = options.progress > 0 || (options.progress < 0 && isatty(STDERR_FILENO) == 1);
	stdoutTerminal_ = isatty(STDOUT_FILENO) == 1;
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
	return !((options_.only == Only::Gbdk && outcome != Outcome::Gbdk) ||
		 (options_.only == Only::Asm && outcome != Outcome::Asm));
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
	const char *word = outcome == Outcome::Gbdk ? "GBDK" : "ASM";
	switch (options_.form) {
	case Form::Lines: {
		// romtell's own line: the name right-aligned in 40 columns.
		const std::string name = display(path, member);
		std::string line(name.size() < 40 ? 40 - name.size() : 0, ' ');
		line += name;
		line += " -- ";
		line += word;
		if (went) {
			line += " -> " + placed->destination;
		}
		line += '\n';
		put(line);
		break;
	}
	case Form::Paths: {
		// Where the image is now.
		std::string name = went ? placed->destination : display(path, member);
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
			putName(record, options_.sort == Sort::Move ? "moved_to" : "copied_to",
				placed->destination);
		} else if (placed != nullptr) {
			putName(record, "left", placed->reason);
		}
		put(jsonLine(record));
		break;
	}
	}
	if (placed == nullptr || !settle) {
		return;
	}
	if (went) {
		placed_.fetch_add(1, std::memory_order_relaxed);
		return;
	}
	left_.fetch_add(1, std::memory_order_relaxed);
	note(path, std::string(options_.sort == Sort::Move ? "not moved: " : "not copied: ") +
			   placed->reason);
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
	const std::string line = "romtell-scan: " + name + ": " + text + "\n";
	const std::lock_guard<std::mutex> lock(terminal_);
	erase();
	std::fwrite(line.data(), 1, line.size(), stderr);
}

// An archive of one image goes whole, by that image's verdict; one of
// none or several stays where it is, and a line says so.
void Report::archive(const Task &task)
{
	std::size_t images = 0;
	bool broken = false;
	for (const Member &m : task.members) {
		if (m.name.empty()) {
			broken = true;
		} else {
			++images;
		}
	}
	const Member *only = images == 1 && !broken ? &task.members.front() : nullptr;
	if (sorter_ != nullptr && only != nullptr && only->outcome != Outcome::Failed &&
	    wanted(only->outcome)) {
		const Placement placed = sorter_->place(task.path, task.root, only->outcome);
		sums_ = &only->sums;
		verdict(task.path, &only->name, only->outcome, &placed);
		return;
	}
	// Each member's record says why it did not go, the archive's line once.
	Placement stays;
	stays.result = Placement::Result::Left;
	stays.reason = broken ? "the archive could not be read whole"
			      : std::to_string(images) + " images inside";
	const Placement *left = sorter_ != nullptr && (broken || images > 1) ? &stays : nullptr;
	for (const Member &m : task.members) {
		const std::string *member = m.name.empty() ? nullptr : &m.name;
		warning(task.path, m);
		sums_ = &m.sums;
		if (m.outcome == Outcome::Failed) {
			failure(task.path, member, m.reason);
		} else {
			verdict(task.path, member, m.outcome, left, false);
		}
	}
	if (sorter_ == nullptr || broken || images == 1) {
		return;
	}
	if (images == 0) {
		note(task.path, "no image inside: left where it is");
		return;
	}
	left_.fetch_add(1, std::memory_order_relaxed);
	note(task.path, stays.reason + ": left where it is");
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
		put(jsonLine(record));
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
		put(jsonLine(record));
	}
	note(display(path, &member.name), "warning: " + member.warning);
}

bool Report::write(const Task &task)
{
	if (outputFailed_ || stopping()) {
		return false;
	}
	if (progress_ && stdoutTerminal_) {
		const std::lock_guard<std::mutex> lock(terminal_);
		erase();
	}
	switch (task.kind) {
	case Kind::Failure:
		failure(task.path, nullptr, task.reason);
		break;
	case Kind::Image:
	case Kind::Stream:
		sums_ = &task.sums;
		if (task.outcome == Outcome::Failed) {
			failure(task.path, nullptr, task.reason);
		} else if (sorter_ != nullptr && task.kind == Kind::Image && wanted(task.outcome)) {
			const Placement placed = sorter_->place(task.path, task.root, task.outcome);
			verdict(task.path, nullptr, task.outcome, &placed);
		} else {
			verdict(task.path, nullptr, task.outcome);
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
		std::fputs(("romtell-scan: " + counts() + ", in " + elapsed() + "\n").c_str(),
			   stderr);
	}
	return !outputFailed_;
}

std::string Report::elapsed() const
{
	const double seconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
	std::array<char, 32> text{};
	std::snprintf(text.data(), text.size(), "%.1f s", seconds);
	return text.data();
}

std::string Report::counts() const
{
	const std::uint64_t gbdk = gbdk_.load(std::memory_order_relaxed);
	const std::uint64_t asms = asm_.load(std::memory_order_relaxed);
	const std::uint64_t failed = failed_.load(std::memory_order_relaxed);
	std::string text = std::to_string(gbdk + asms + failed) +
			   " images: " + std::to_string(gbdk) + " GBDK, " + std::to_string(asms) +
			   " ASM, " + std::to_string(failed) + " failed";
	if (sorter_ != nullptr) {
		const char *done = options_.dryRun
					   ? (options_.sort == Sort::Move ? "to move" : "to copy")
					   : (options_.sort == Sort::Move ? "moved" : "copied");
		text += "; " + std::to_string(placed_.load(std::memory_order_relaxed)) + " " +
			done + ", " + std::to_string(left_.load(std::memory_order_relaxed)) +
			" left";
	}
	return text;
}

std::string Report::progressLine() const
{
	const double seconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
	const auto judged = static_cast<double>(gbdk_.load(std::memory_order_relaxed) +
						asm_.load(std::memory_order_relaxed));
	std::array<char, 32> rate{};
	std::snprintf(rate.data(), rate.size(), "%.0f/s", seconds > 0 ? judged / seconds : 0.0);
	return "\r\033[K" + counts() + "; " + rate.data() + "; " + elapsed();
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
