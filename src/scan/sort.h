// --move-to and --copy-to: each image to DIR/GBDK or DIR/ASM, at its path
// under the PATH it was found in, never over anything, never so that an
// interruption at any moment leaves it whole nowhere, and only the file
// that was judged, reached through the folder the walk opened.
#pragma once

#include "scan.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scan {

class Sorter {
public:
	explicit Sorter(const Options &options);
	// Removes the folder of temporaries, which is empty unless a copy
	// failed in a way that left one.
	~Sorter();
	Sorter(const Sorter &) = delete;
	Sorter &operator=(const Sorter &) = delete;

	// Before anything moves: DIR may not lie inside a folder being walked,
	// nor one PATH inside another; DIR is made and locked, and what a run
	// that was stopped left in it goes. Returns why not, or an empty
	// string.
	std::string prepare();

	// Sets the task's placement: an image, or an archive of one image, is
	// moved or copied; an archive of none or several stays, and says why.
	void place(Task &task);

private:
	struct Destination;
	Placement put(const Task &task, Outcome outcome);
	int folderOf(const std::string &verdict, const std::vector<std::string> &parts, bool make,
		     std::string &failed);
	Placement move(const Task &task, int to, const std::string &name, Placement placed);
	Placement copy(const Task &task, int to, const std::string &name, Placement placed,
		       bool thenRemove);
	[[nodiscard]] Placement taken(const Task &task, int to, const std::string &name,
				      Placement placed, bool thenRemove) const;
	int temporaries(std::string &failed);

	const Options &options_;
	int dir_ = -1;
	int temporaries_ = -1;
	std::uint64_t made_ = 0;
	bool root_ = false;
	// Once the destination is full, nothing more is written there.
	bool full_ = false;
	// The destination folder opened last for each verdict: images come
	// folder by folder.
	std::vector<std::unique_ptr<Destination>> open_;
};

} // namespace scan
