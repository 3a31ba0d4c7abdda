#include "report.h"

#include <nlohmann/json.hpp>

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
	static const char digits[] =
		"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	out.reserve((bytes.size() + 2) / 3 * 4);
	std::size_t i = 0;
	for (; i + 2 < bytes.size(); i += 3) {
		const auto n = static_cast<unsigned char>(bytes[i]) << 16U |
			       static_cast<unsigned char>(bytes[i + 1]) << 8U |
			       static_cast<unsigned char>(bytes[i + 2]);
		out += digits[n >> 18U & 63U];
		out += digits[n >> 12U & 63U];
		out += digits[n >> 6U & 63U];
		out += digits[n & 63U];
	}
	if (i < bytes.size()) {
		auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16U;
		if (i + 1 < bytes.size())
			n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8U;
		out += digits[n >> 18U & 63U];
		out += digits[n >> 12U & 63U];
		out += i + 1 < bytes.size() ? digits[n >> 6U & 63U] : '=';
		out += '=';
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

std::string jsonLine(const Json &record)
{
	return record.dump(-1, ' ', false, Json::error_handler_t::replace) + '\n';
}

std::string display(const std::string &path, const std::string *member)
{
	return member == nullptr ? path : path + '/' + *member;
}

} // namespace

Report::Report(const Options &options)
	: options_(options), start_(std::chrono::steady_clock::now())
{
	progress_ = options.progress > 0 || (options.progress < 0 && isatty(STDERR_FILENO) == 1);
	stdoutTerminal_ = isatty(STDOUT_FILENO) == 1;
	if (progress_)
		painter_ = std::thread([this] { progressLoop(); });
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

void Report::verdict(const std::string &path, const std::string *member, Outcome outcome)
{
	(outcome == Outcome::Gbdk ? gbdk_ : asm_).fetch_add(1, std::memory_order_relaxed);
	if ((options_.only == Only::Gbdk && outcome != Outcome::Gbdk) ||
	    (options_.only == Only::Asm && outcome != Outcome::Asm))
		return;
	const char *word = outcome == Outcome::Gbdk ? "GBDK" : "ASM";
	switch (options_.form) {
	case Form::Lines:
		std::printf("%40s -- %s\n", display(path, member).c_str(), word);
		break;
	case Form::Paths: {
		const std::string name = display(path, member);
		std::fwrite(name.data(), 1, name.size(), stdout);
		std::putc(options_.nul ? '\0' : '\n', stdout);
		break;
	}
	case Form::Json: {
		Json record;
		putName(record, "path", path);
		if (member != nullptr)
			putName(record, "member", *member);
		record["verdict"] = word;
		const std::string line = jsonLine(record);
		std::fwrite(line.data(), 1, line.size(), stdout);
		break;
	}
	}
}

void Report::failure(const std::string &path, const std::string *member,
		     const std::string &reason)
{
	failed_.fetch_add(1, std::memory_order_relaxed);
	if (options_.form == Form::Json) {
		Json record;
		putName(record, "path", path);
		if (member != nullptr)
			putName(record, "member", *member);
		record["error"] = reason;
		const std::string line = jsonLine(record);
		std::fwrite(line.data(), 1, line.size(), stdout);
	}
	// In the order of the output, also where both go to one file.
	std::fflush(stdout);
	const std::string line = "romtell-scan: " + display(path, member) + ": " + reason + "\n";
	const std::lock_guard<std::mutex> lock(terminal_);
	if (drawn_) {
		std::fputs("\r\033[K", stderr);
		drawn_ = false;
	}
	std::fwrite(line.data(), 1, line.size(), stderr);
}

bool Report::write(const Task &task)
{
	if (outputFailed_)
		return false;
	std::unique_lock<std::mutex> lock(terminal_, std::defer_lock);
	if (progress_ && stdoutTerminal_) {
		lock.lock();
		if (drawn_) {
			std::fputs("\r\033[K", stderr);
			drawn_ = false;
		}
		lock.unlock();
	}
	switch (task.kind) {
	case Kind::Failure:
		failure(task.path, nullptr, task.reason);
		break;
	case Kind::Image:
	case Kind::Stream:
		if (task.outcome == Outcome::Failed)
			failure(task.path, nullptr, task.reason);
		else
			verdict(task.path, nullptr, task.outcome);
		break;
	case Kind::Archive:
		for (const Member &m : task.members) {
			const std::string *member = m.name.empty() ? nullptr : &m.name;
			if (m.outcome == Outcome::Failed)
				failure(task.path, member, m.reason);
			else
				verdict(task.path, member, m.outcome);
		}
		break;
	}
	if (progress_ && stdoutTerminal_)
		std::fflush(stdout);
	return checkOutput();
}

bool Report::checkOutput()
{
	if (std::ferror(stdout) != 0) {
		outputFailed_ = true;
		if (outputError_ == 0)
			outputError_ = errno;
	}
	return !outputFailed_;
}

bool Report::finish()
{
	if (!outputFailed_ && std::fflush(stdout) != 0)
		outputError_ = errno;
	checkOutput();
	if (outputFailed_ && outputError_ != EPIPE) {
		const std::lock_guard<std::mutex> lock(terminal_);
		std::fprintf(stderr, "romtell-scan: standard output: %s\n",
			     std::strerror(outputError_ != 0 ? outputError_ : EIO));
	}
	if (progress_) {
		{
			const std::lock_guard<std::mutex> lock(terminal_);
			stop_ = true;
			if (drawn_)
				std::fputs("\r\033[K", stderr);
			drawn_ = false;
			const double seconds = std::chrono::duration<double>(
						       std::chrono::steady_clock::now() - start_)
						       .count();
			std::fprintf(stderr,
				     "romtell-scan: %" PRIu64 " GBDK, %" PRIu64 " ASM, %" PRIu64
				     " failed, in %.1f s\n",
				     gbdk_.load(), asm_.load(), failed_.load(), seconds);
		}
		wake_.notify_all();
		painter_.join();
	}
	return !outputFailed_;
}

std::string Report::progressLine() const
{
	const double seconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
	const std::uint64_t gbdk = gbdk_.load(std::memory_order_relaxed);
	const std::uint64_t asms = asm_.load(std::memory_order_relaxed);
	const std::uint64_t failed = failed_.load(std::memory_order_relaxed);
	const std::uint64_t judged = gbdk + asms;
	char line[160];
	std::snprintf(line, sizeof line,
		      "\r\033[K%" PRIu64 " judged: %" PRIu64 " GBDK, %" PRIu64 " ASM, %" PRIu64
		      " failed; %.0f/s; %.1f s",
		      judged, gbdk, asms, failed, seconds > 0 ? static_cast<double>(judged) / seconds : 0.0,
		      seconds);
	return line;
}

// About ten times a second, never faster: a terminal's redraw must not
// cost the run its speed.
void Report::progressLoop()
{
	std::unique_lock<std::mutex> lock(terminal_);
	while (!stop_) {
		wake_.wait_for(lock, std::chrono::milliseconds(100));
		if (stop_)
			break;
		const std::string line = progressLine();
		std::fwrite(line.data(), 1, line.size(), stderr);
		drawn_ = true;
	}
}

} // namespace scan
