// The file system's part of sorting: an image moved or copied to its new
// name, never over anything, never so that an interruption at any moment
// leaves it whole nowhere, and only the file that was judged. What is in
// the way (a file, a link, the same bytes) is settled here, as is what a
// copy keeps of its image.
#pragma once

#include "scan.h"
#include "system.h"

#include <cstdint>
#include <string>

namespace scan {

// The file that was judged, reached through the folder the walk opened, by
// its name there; a link at that name is followed where the walk said so.
struct Source {
	int folder = -1;
	std::string name;
	bool follow = false;
	Identity identity;
};

// Its new name in a folder under DIR, and that path as the output names it.
struct Target {
	int folder = -1;
	std::string name;
	std::string path;
};

// A folder under DIR, never a link: one put there by anyone else does not
// take a copy elsewhere. ENOTDIR where a link is there.
int openFolder(int at, const std::string &name, sys::Fd &folder);

// Whether the image's name is a symbolic link, which a move leaves.
bool isLink(const Source &source);
// A dry run's: what is at the target says what a run would do, and nothing
// is touched.
Placement look(const Source &source, const Target &target);

// The folder in DIR where copies are written until they are whole.
extern const char *const Temporaries;

class Placer {
public:
	// dir: DIR, open, named shown by the output. keepOwners: copies take
	// their image's owner, which root alone may give.
	Placer(int dir, std::string shown, bool keepOwners);
	// Removes the folder of temporaries, which is empty unless a copy
	// failed in a way that left one.
	~Placer();
	Placer(const Placer &) = delete;
	Placer &operator=(const Placer &) = delete;

	// What a run that was stopped while it copied left behind goes; DIR's
	// lock says that no live run is writing there.
	void clearLeftovers();

	Placement move(const Source &source, const Target &target);
	Placement copy(const Source &source, const Target &target, bool thenRemove = false);

private:
	Placement copyIn(const Source &source, const Target &target, int in, const sys::Info &info,
			 bool thenRemove);
	[[nodiscard]] int writeWhole(int in, sys::Fd out, const sys::Info &info) const;
	int temporaries(std::string &failed, int &folder);

	int dir_;
	std::string shown_;
	bool keepOwners_;
	sys::Fd temporaries_;
	std::uint64_t made_ = 0;
	// Once the destination is full, nothing more is written there.
	bool full_ = false;
};

} // namespace scan
