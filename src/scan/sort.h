// --move-to and --copy-to: each image to DIR/GBDK or DIR/ASM, at its path
// under the PATH it was found in, never over anything, and never so that
// an interruption at any moment leaves it whole nowhere.
#pragma once

#include "scan.h"

#include <cstdint>
#include <string>

namespace scan {

struct Placement {
	enum class Result {
		Placed, // moved or copied there, or already there with the same bytes
		Left,   // the destination is another file's: the image stays
		Failed, // a system call failed: the image stays, whole
	};
	Result result = Result::Failed;
	std::string destination;
	std::string reason;
};

class Sorter {
public:
	explicit Sorter(const Options &options) : options_(options)
	{
	}

	// Before anything moves: DIR may not lie inside a folder being walked,
	// and must be made; what an interrupted run left in it goes. Returns
	// why not, or an empty string.
	std::string prepare();

	// The place of the file at path, found under the PATH of that index.
	[[nodiscard]] std::string destination(const std::string &path, std::size_t root,
					      Outcome outcome) const;

	// Moves or copies the file at path to its destination.
	Placement place(const std::string &path, std::size_t root, Outcome outcome);

private:
	Placement move(const std::string &from, Placement to);
	Placement copy(const std::string &from, Placement to, bool thenRemove, bool follow);
	[[nodiscard]] Placement taken(const std::string &from, Placement to, bool thenRemove) const;

	const Options &options_;
	std::uint64_t temporaries_ = 0;
	// The destination folder made (or found) last.
	std::string made_;
};

// The names that a copy is written under until it is whole.
bool isTemporaryName(const std::string &name);

} // namespace scan
