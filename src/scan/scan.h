// What the parts of romtell-scan hand each other: the options, and the
// units of work that the walk finds, the workers judge and the report
// writes in the walk's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace scan {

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
	std::vector<std::string> paths;
	// --move-to or --copy-to DIR; with dryRun, only what would be done.
	Sort sort = Sort::None;
	std::string sortTo;
	bool dryRun = false;
	// --verify: each image read whole, the archive's own check verified,
	// and its size and checksums kept.
	bool verify = false;
};

// Set by SIGINT and SIGTERM: the image in hand is finished, and the run
// stops there.
bool stopping();

enum class Outcome { Gbdk, Asm, Failed };

// An image's size and checksums, as DAT files give them, under --verify.
struct Sums {
	bool known = false;
	std::uint64_t size = 0;
	std::uint32_t crc32 = 0;
	std::string sha1; // 40 hexadecimal digits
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
};

enum class Kind {
	Image,   // a file that can be read at an offset
	Stream,  // a FIFO or character device named on the command line
	Archive, // its members are judged
	Failure, // found failed by the walk itself
};

struct Task {
	Kind kind = Kind::Image;
	// Met in a walk: it was a regular file, and opening it must never
	// block, should it have been replaced by a FIFO.
	bool walked = false;
	// The PATH it was found under, by its index in Options::paths.
	std::size_t root = 0;
	std::string path;
	Outcome outcome = Outcome::Failed;
	std::string reason;
	std::vector<Member> members;
	Sums sums; // of an image, under --verify
};

// Judges a task in place: any thread may run it.
void judge(Task &task, const Options &options);

// What the names say.
bool isImageName(const std::string &name, const Options &options);
bool isArchiveName(const std::string &name);
// The metadata that macOS adds beside a file or in a folder of its own.
bool isAppleMetadata(const std::string &name);

} // namespace scan
