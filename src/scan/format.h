// How romtell-scan's records read, byte for byte: the lines, --paths and
// -0, --json, the lines on standard error and the summary. Nothing here
// writes or counts; a name for a terminal is escaped, one for a pipe or a
// file goes as its bytes are.
#pragma once

#include "counts.h"
#include "scan.h"

#include <string>
#include <vector>

namespace scan::format {

// What the records say sorting did, or in a dry run would do: every word in
// which the two differ.
struct Words {
	const char *arrow;   // on the line, before the new name
	const char *wentKey; // JSON's key for the new name
	const char *stayKey; // JSON's key for why it stayed
	const char *notDone; // on standard error, before why it stayed
	const char *stays;   // on standard error, after why an archive stays
	const char *done;    // the summary's, for the images that went
	const char *left;    // the summary's, for those that stayed
	// --paths names the new place: the image is there.
	bool applied;
	// An image whose destination holds it already: on the line, before
	// the new name; JSON's key beside the new name, whose value is
	// "already"; the summary's.
	const char *already;
	const char *alreadyKey;
	const char *inPlace;
	// A folder that a move emptied: the summary's, after the number of
	// folders; on standard error, for each (a dry run's alone, null
	// otherwise), and where it could not be removed.
	const char *removed;
	const char *removing;
	const char *notRemoved;
};
const Words &words(Sort sort, bool dryRun);

// The form asked for, and whether it goes to a terminal.
struct Style {
	Form form = Form::Lines;
	bool nul = false;
	bool terminal = false;
	const Words *words = nullptr;
	// With --dat: what the images are named by, and each record says.
	const DatIndex *dats = nullptr;
};

// An image's verdict, a loose image's or an archive's member's, with its
// sums under --verify and, when sorting, where it went or why it stayed.
struct Verdict {
	const std::string &path;
	const std::string *member;
	Outcome outcome;
	const Sums *sums;
	const Placement *placed;
	// With --dat, the entries its sums matched, where they are known.
	const std::vector<Named> *named = nullptr;
};
std::string verdict(const Verdict &v, const Style &style);

// --missing's record of an entry that no image matched, as a line or JSON.
std::string missing(const DatRef &ref, const Style &style);

// --json's records of a failure and of libarchive's warning.
std::string failure(const std::string &path, const std::string *member, const std::string &reason,
		    bool terminal);
std::string warning(const std::string &path, const Member &member, bool terminal);

// A line on standard error: "romtell-scan: NAME: TEXT".
std::string note(const std::string &name, const std::string &text, bool terminal);

// "N images: G GBDK, A ASM, F failed", what sorting did (sorting null where
// there is none), and what is counted apart.
std::string summary(const Tally &tally, const Words *sorting);

// A name as a terminal is to show it, control characters as \xHH.
std::string shown(const std::string &name, bool terminal);
std::string base64(const std::string &bytes);
// "archive/member", or the path alone.
std::string display(const std::string &path, const std::string *member);

} // namespace scan::format
