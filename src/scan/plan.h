// What sorting is to do with a judged task, decided from the task and the
// options alone: no file is looked at. The sorter carries the plan out (or,
// in a dry run, only looks at what is in its way), and the file system may
// still leave the image where it is.
#pragma once

#include "scan.h"

#include <cstddef>
#include <string>
#include <vector>

namespace scan {

struct Plan {
	enum class Action {
		None, // not sorted: no sorting, a stream, or the walk's failure
		Move,
		Copy,
		Leave, // stays where it is, for why
		Fail,  // cannot be placed safely
	};
	enum class Why {
		Nothing,
		Unjudged, // the image, or an archive's one image, has no verdict
		Unwanted, // --only keeps its verdict out
		NoImage,  // an archive with none
		Several,  // an archive of more than one
		Broken,   // an archive that could not be read whole
		Unknown,  // which file was judged cannot be told
	};
	Action action = Action::None;
	Why why = Why::Nothing;
	// An archive's images, where there are several.
	std::size_t images = 0;
	// An archive of one image, going whole by that image's verdict.
	bool whole = false;
	// Where it goes: DIR's folder for the verdict ("GBDK" or "ASM"), the
	// folders under it down to the image's, its name there, and all that
	// as the user sees it.
	std::string verdict;
	std::vector<std::string> folders;
	std::string name;
	std::string destination;

	// Why it stays, or cannot be placed, in the words of the output.
	[[nodiscard]] std::string reason() const;
	// What the plan comes to before any file is looked at: for a move or a
	// copy, not yet settled (None), with its destination.
	[[nodiscard]] Placement placement() const;
};

Plan plan(const Task &task, const Options &options);

// A path as the output joins names to it: without the separators at its
// end, but for a root.
std::string withoutTrailingSlashes(std::string path);

} // namespace scan
