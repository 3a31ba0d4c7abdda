// --move-to and --copy-to: DIR made ready and locked, and each task's plan
// (plan.h) carried out there by the placer (place.h), through the folder
// the walk opened and the folders under DIR, which the sorter opens and
// keeps.
#pragma once

#include "place.h"
#include "plan.h"
#include "scan.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace scan {

class Sorter {
public:
	explicit Sorter(const Options &options);
	~Sorter();
	Sorter(const Sorter &) = delete;
	Sorter &operator=(const Sorter &) = delete;

	// Before anything moves: DIR may not lie inside a folder being walked,
	// nor one PATH inside another; DIR is made and locked, and what a run
	// that was stopped left in it goes. Returns why not, or an empty
	// string.
	std::string prepare();

	// Sets the task's placement: its plan, carried out or, in a dry run,
	// looked at. A folder the walk has left (Kind::Folder) is removed where
	// the move emptied it: it comes after everything found in it.
	void place(Task &task);

private:
	struct Destination;
	[[nodiscard]] std::string refused() const;
	Placement carryOut(const Plan &plan, const Task &task);
	int folderOf(const std::string &verdict, const std::vector<std::string> &parts, bool make,
		     std::string &failed, int &folder);
	Placement emptied(const Task &folder);
	void wentFrom(int folder);

	const Options &options_;
	sys::Fd dir_;
	bool root_ = false;
	std::unique_ptr<Placer> placer_;
	// The destination folder opened last for each verdict: images come
	// folder by folder.
	std::vector<std::unique_ptr<Destination>> open_;
	// With --move-to, for each folder of the walk by its identity: the
	// names that went from it (images moved, folders removed), until the
	// walk has left it.
	std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> gone_;
};

} // namespace scan
