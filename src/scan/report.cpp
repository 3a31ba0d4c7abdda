#include "report.h"
#include "dat.h"
#include "system.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace scan {
namespace {

const Placement *sorted(const Placement &placement)
{
	return placement.result == Placement::Result::None ? nullptr : &placement;
}

Counts::Of failureOf(Task::Unit unit)
{
	switch (unit) {
	case Task::Unit::Image:
		return Counts::Of::Image;
	case Task::Unit::Archive:
		return Counts::Of::Archive;
	case Task::Unit::Folder:
		return Counts::Of::Folder;
	}
	return Counts::Of::Image;
}

bool progressOn(const Options &options, bool stderrTerminal)
{
	return options.progress > 0 || (options.progress < 0 && stderrTerminal);
}

} // namespace

Report::Report(const Options &options)
    : options_(options), words_(format::words(options.sort, options.dryRun)),
      stderrTerminal_(sys::isTerminal(2)),
      progress_(progressOn(options, stderrTerminal_), std::size_t{options.jobs} + 1, counts_,
		options.sort != Sort::None ? &words_ : nullptr)
{
	style_.form = options.form;
	style_.nul = options.nul;
	style_.terminal = sys::isTerminal(1);
	style_.words = &words_;
	style_.dats = options.dats;
	if (options.dats != nullptr) {
		counts_.datsGiven(*options.dats);
	}
}

// The verdict in the form asked for and, when sorting, where the image went
// or why it stayed.
void Report::verdict(const format::Verdict &v, bool settle)
{
	counts_.judged(v.outcome);
	if (options_.dats != nullptr && v.sums != nullptr && v.sums->known) {
		static const std::vector<Named> none;
		const std::vector<Named> &named = v.named != nullptr ? *v.named : none;
		counts_.named(named, v.outcome);
		if (options_.missing) {
			for (const Named &n : named) {
				matched_.push_back(n.ref);
			}
		}
	}
	if (!wanted(options_, v.outcome)) {
		return;
	}
	put(format::verdict(v, style_));
	if (v.placed == nullptr || !settle) {
		return;
	}
	if (v.placed->result == Placement::Result::Placed) {
		if (v.placed->already) {
			counts_.already();
		} else {
			counts_.placed(v.member != nullptr);
		}
		return;
	}
	counts_.left(1);
	if (!v.placed->silent) {
		note(v.path, words_.notDone + v.placed->reason);
	}
}

// A line on standard error, in its place among the output's.
void Report::note(const std::string &name, const std::string &text)
{
	std::fflush(stdout);
	progress_.say(format::note(name, text, stderrTerminal_));
}

// An archive that goes whole has its one image's line; one that stays has
// each member's record say why, the archive's line once, and its images
// count as left, the archive's own failure apart.
void Report::archive(const Task &task)
{
	const Placement &placement = task.placement;
	if (placement.whole) {
		const Member &only = task.members.front();
		warning(task.path, only);
		verdict({task.path, &only.name, only.outcome, &only.sums, &placement, &only.named},
			true);
		return;
	}
	const Placement *left = placement.result == Placement::Result::Left ? &placement : nullptr;
	std::uint64_t staying = 0;
	for (const Member &m : task.members) {
		const std::string *member = m.name.empty() ? nullptr : &m.name;
		warning(task.path, m);
		if (m.outcome == Outcome::Failed) {
			failure(task.path, member, m.reason,
				member == nullptr ? Counts::Of::Archive : Counts::Of::Image);
		} else {
			verdict({task.path, member, m.outcome, &m.sums, left, &m.named}, false);
			staying += left != nullptr && wanted(options_, m.outcome) ? 1 : 0;
		}
	}
	counts_.left(staying);
	if (left != nullptr && !left->silent) {
		note(task.path, left->reason + words_.stays);
	}
}

// A folder that a move emptied is counted; a dry run names each.
void Report::emptied(const Task &task)
{
	const Placement &placement = task.placement;
	if (placement.result == Placement::Result::Placed) {
		counts_.removed();
		if (words_.removing != nullptr) {
			note(task.path, words_.removing);
		}
	} else if (placement.result == Placement::Result::Failed) {
		note(task.path, words_.notRemoved + placement.reason);
	}
}

void Report::failure(const std::string &path, const std::string *member, const std::string &reason,
		     Counts::Of what)
{
	counts_.failed(what);
	if (options_.form == Form::Json) {
		put(format::failure(path, member, reason, style_.terminal));
	}
	note(format::display(path, member), reason);
}

// What libarchive warned of in reading a member, before its verdict: a
// line on standard error, and a record of its own with --json. The run's
// status is then 1, as bsdtar's is.
void Report::warning(const std::string &path, const Member &member)
{
	if (member.warning.empty()) {
		return;
	}
	counts_.warned();
	if (options_.form == Form::Json) {
		put(format::warning(path, member, style_.terminal));
	}
	note(format::display(path, &member.name), "warning: " + member.warning);
}

bool Report::write(const Task &task)
{
	if (outputFailed_) {
		return false;
	}
	const bool sharesTerminal = progress_.on() && style_.terminal;
	if (sharesTerminal) {
		progress_.clear();
	}
	if (task.kind != Kind::Folder) {
		progress_.wrote();
	}
	switch (task.kind) {
	case Kind::Failure:
		failure(task.path, nullptr, task.reason, failureOf(task.unit));
		break;
	case Kind::Image:
	case Kind::Stream:
		if (task.outcome == Outcome::Failed) {
			failure(task.path, nullptr, task.reason, Counts::Of::Image);
		} else {
			verdict({task.path, nullptr, task.outcome, &task.sums,
				 sorted(task.placement), &task.named},
				true);
		}
		break;
	case Kind::Archive:
		archive(task);
		break;
	case Kind::Folder:
		emptied(task);
		break;
	}
	if (sharesTerminal) {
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

// --missing: after the images, the entries that none matched, unless the
// run was stopped, when what was not reached is not known to be missing.
void Report::missing()
{
	if (options_.dats == nullptr || !options_.missing || stopping()) {
		return;
	}
	const bool sharesTerminal = progress_.on() && style_.terminal;
	if (sharesTerminal) {
		progress_.clear();
	}
	for (const DatRef &ref : scan::missing(*options_.dats, std::move(matched_))) {
		put(format::missing(ref, style_));
	}
	matched_.clear();
	if (sharesTerminal) {
		std::fflush(stdout);
	}
}

bool Report::finish()
{
	missing();
	if (!outputFailed_ && std::fflush(stdout) != 0) {
		outputFailed_ = true;
		outputError_ = errno;
	}
	std::string last;
	if (outputFailed_ && outputError_ != EPIPE) {
		last += std::string("romtell-scan: standard output: ") +
			std::strerror(outputError_ != 0 ? outputError_ : EIO) + "\n";
	}
	// Stopped by a signal, the summary says how far the run came.
	if (stopping()) {
		last += "romtell-scan: stopped by a signal\n";
	}
	// A sort says what it did wherever its standard error goes: a log of a
	// run that moved files is read later, by someone who was not there.
	if (progress_.on() || stopping() || options_.sort != Sort::None) {
		std::array<char, 32> seconds{};
		std::snprintf(seconds.data(), seconds.size(), "%.1f", progress_.seconds());
		last += "romtell-scan: " +
			format::summary(counts_.tally(),
					options_.sort != Sort::None ? &words_ : nullptr) +
			", in " + seconds.data() + " s\n";
	}
	progress_.end(last);
	return !outputFailed_;
}

void Report::found()
{
	progress_.found();
}

void Report::walked()
{
	progress_.walked();
}

void Report::judging(std::size_t slot, const std::string *path)
{
	progress_.judging(slot, path);
}

} // namespace scan
