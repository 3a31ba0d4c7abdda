// What romtell-scan writes: each judged task, in the walk's order, in the
// form asked for on standard output, its failures on standard error, and
// on a terminal a progress line, and the summary (on a terminal, and of
// every sort wherever standard error goes). It only writes and
// counts: what sorting did is in each task already, and how each record
// reads is format.h's.
#pragma once

#include "counts.h"
#include "format.h"
#include "progress.h"
#include "scan.h"

#include <cstddef>
#include <string>
#include <vector>

namespace scan {

class Report {
public:
	explicit Report(const Options &options);
	Report(const Report &) = delete;
	Report &operator=(const Report &) = delete;

	// A file (an image or an archive) found by the walk; then the walk's
	// end, after which the progress line knows the total.
	void found();
	void walked();
	// The thread of that slot (one a worker, and one for the writer) is
	// judging the file at path, or, with nullptr, has done it: a file that
	// takes long is named on the progress line.
	void judging(std::size_t slot, const std::string *path);

	// Returns false once standard output cannot be written.
	bool write(const Task &task);
	// With --missing, writes the entries no image matched; flushes
	// standard output; ends the progress line with the summary.
	// Returns false if standard output could not be written.
	bool finish();

	[[nodiscard]] bool anyFailure() const
	{
		return counts_.anyFailure();
	}
	// What has been counted, as the summary says it.
	[[nodiscard]] Tally tally() const
	{
		return counts_.tally();
	}

private:
	// settle: count a placement and say why an image stayed; the lines of
	// an archive that stays are settled once, for the archive.
	void verdict(const format::Verdict &v, bool settle);
	void archive(const Task &task);
	void emptied(const Task &task);
	void note(const std::string &name, const std::string &text);
	void failure(const std::string &path, const std::string *member, const std::string &reason,
		     Counts::Of what);
	void warning(const std::string &path, const Member &member);
	void put(const std::string &bytes);
	bool checkOutput();
	void missing();

	const Options &options_;
	const format::Words &words_;
	format::Style style_;
	bool stderrTerminal_;
	bool outputFailed_ = false;
	int outputError_ = 0;
	Counts counts_;
	Progress progress_;
	// With --missing, every entry an image matched.
	std::vector<DatRef> matched_;
};

} // namespace scan
