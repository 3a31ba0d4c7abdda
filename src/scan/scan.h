// What the parts of romtell-scan hand each other: the options, and the
// units of work that the walk finds, the workers judge, the sorter places
// and the report writes, in the walk's order.
#pragma once

#include "folder.h"
#include "system.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace scan {

class Cache;
class DatIndex;

enum class Only { All, Gbdk, Asm };
enum class Form { Lines, Paths, Json };
enum class Sort { None, Move, Copy };

struct Options {
	std::vector<std::string> extensions; // lower case, with the dot
	bool follow = false;
	bool archives = true;
	Only only = Only::All;
	Form form = Form::Lines;
	bool nul = false;
	int progress = -1; // -1: when standard error is a terminal
	unsigned jobs = 1;
	// Whether --jobs chose the threads: without it, the pipeline starts
	// them as they help, up to jobs.
	bool jobsGiven = true;
	// The processors the run may use: where judging is quick (a warm
	// cache), no more threads than these judge at once.
	unsigned processors = 1;
	std::vector<std::string> paths;
	// --move-to or --copy-to DIR; with dryRun, only what would be done.
	Sort sort = Sort::None;
	std::string sortTo;
	bool dryRun = false;
	// --verify: each image read whole, the archive's own check verified,
	// and its size and checksums kept.
	bool verify = false;
	// --cache: what was judged before, of files unchanged since, taken
	// from the cache, and what is judged now kept there.
	bool cache = false;
	Cache *remembered = nullptr;
	// --dat FILE, each read before the walk into dats (which --verify's
	// sums are then matched against), and --missing: the entries that no
	// image matched, after the images.
	std::vector<std::string> datFiles;
	const DatIndex *dats = nullptr;
	bool missing = false;
};

// Set by SIGINT and SIGTERM (on Windows, Ctrl-C, Ctrl-Break and the
// console's closing): the image in hand is finished, and the run
// stops there.
bool stopping();
// Safe in a signal handler.
void requestStop(int signal);
// The signal that stopped the run, or 0.
int stopRequest();

enum class Outcome { Gbdk, Asm, Failed };

// An image's size and checksums, as DAT files give them, under --verify.
struct Sums {
	bool known = false;
	std::uint64_t size = 0;
	std::uint32_t crc32 = 0;
	std::string sha1; // 40 hexadecimal digits
};

// An entry of a DatIndex: its DAT's place in DatIndex::dats(), and its own
// in that DAT's entries.
struct DatRef {
	std::size_t dat = 0;
	std::size_t entry = 0;
	bool operator==(const DatRef &other) const
	{
		return dat == other.dat && entry == other.entry;
	}
	bool operator<(const DatRef &other) const
	{
		return dat != other.dat ? dat < other.dat : entry < other.entry;
	}
};

// A DAT's entry that an image is, and whether the image's own name is not
// the entry's ROM name.
struct Named {
	DatRef ref;
	bool renamed = false;
	bool operator==(const Named &other) const
	{
		return ref == other.ref && renamed == other.renamed;
	}
};

// One verdict or failure within an archive, in the order of its members.
// An empty member with a failure is the archive's own.
struct Member {
	std::string name;
	Outcome outcome = Outcome::Failed;
	std::string reason;
	// What libarchive warned of while reading it (ARCHIVE_WARN), the
	// verdict still given; empty where it said nothing.
	std::string warning;
	Sums sums;
	// With --dat, the entries it matched (see name.h).
	std::vector<Named> named;
};

enum class Kind {
	Image,   // a file that can be read at an offset
	Stream,  // a FIFO or character device named on the command line
	Archive, // its members are judged
	Failure, // found failed by the walk itself
	// A folder under a PATH that the walk has left, whatever was found in
	// it coming before: with --move-to, one the move emptied goes.
	Folder,
};

// Where a file was, as the system says it (system.h).
using sys::Identity;

// What sorting did with an image, or, in a dry run, would do.
struct Placement {
	enum class Result {
		None,   // not sorted: no sorting, or not an image to place
		Placed, // moved or copied there, or already there with the same bytes
		Left,   // the destination is another file's, or the image is not to go
		Failed, // a system call failed: the image stays, whole
	};
	Result result = Result::None;
	std::string destination;
	std::string reason;
	// Left for a reason said once already, for an image before it, or for
	// the archive's own failure.
	bool silent = false;
	// An archive that goes whole, by the verdict of the one image in it:
	// its line is that image's.
	bool whole = false;
	// Placed, with nothing written: the destination held the image
	// already (an earlier run's work), said apart from what went.
	bool already = false;
};

struct Task {
	Kind kind = Kind::Image;
	// For a failure found by the walk: what could not be read.
	enum class Unit { Image, Archive, Folder } unit = Unit::Image;
	// The folder it was found in and its name there; a stream, and a walk's
	// failure, have no folder and are reached by path alone.
	std::shared_ptr<const Folder> folder;
	std::string name;
	// Whether a symbolic link at that name is followed: with -L, or for a
	// PATH given on the command line; decided by the walk alone.
	bool follow = false;
	// Met in a walk: it was a regular file, and opening it must never
	// block, should it have been replaced by a FIFO.
	bool walked = false;
	// A folder left by the walk: reached through the folder above it, by
	// its name there; its identity is the one the walk listed, and entries
	// the names it held then.
	std::size_t entries = 0;
	// The PATH it was found under, by its index in Options::paths.
	std::size_t root = 0;
	// As the user sees it: the PATH, then the names the walk took.
	std::string path;
	// The file that was judged, set by judging it.
	Identity identity;
	Outcome outcome = Outcome::Failed;
	std::string reason;
	std::vector<Member> members;
	Placement placement;
	Sums sums;                // of an image, under --verify
	std::vector<Named> named; // of an image, with --dat
};

// What a judged archive held: its images, and whether it could be read
// whole.
struct Held {
	std::size_t images = 0;
	bool broken = false;
};
Held held(const Task &archive);

// Judges a task in place: any thread may run it.
void judge(Task &task, const Options &options);

// The members of the archive whose bytes are in memory, judged as those of
// an archive in a file are: only the source of the reading differs.
std::vector<Member> judgeArchiveBytes(const unsigned char *bytes, std::size_t size,
				      const Options &options);

// Whether --only lets images of that verdict through.
bool wanted(const Options &options, Outcome outcome);

// A path's folder ("." for a bare name) and its last name, split at the
// system's separators.
std::string parentOf(const std::string &path);
std::string baseOf(const std::string &path);

// What the names say.
bool isImageName(const std::string &name, const Options &options);
bool isArchiveName(const std::string &name);
// The metadata that macOS adds beside a file or in a folder of its own.
bool isAppleMetadata(const std::string &name);

} // namespace scan
