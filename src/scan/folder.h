// A folder the walk opened, shared by everything found in it.
#pragma once

#include "system.h"

#include <cstddef>

namespace scan {

// Held open for as long as a task found in it is on its way: the image is
// opened, moved and removed through it by its one name, so that a folder of
// the tree that is swapped for a link meanwhile cannot lead anywhere else.
class Folder {
public:
	explicit Folder(sys::Fd fd);
	~Folder();
	Folder(const Folder &) = delete;
	Folder &operator=(const Folder &) = delete;

	[[nodiscard]] int fd() const
	{
		return fd_.get();
	}
	// Folders held open by the whole process: the pipeline keeps it within
	// what the system lets a process open.
	static std::size_t live();

private:
	sys::Fd fd_;
};

} // namespace scan
