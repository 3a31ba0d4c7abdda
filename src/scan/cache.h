// --cache: what judging gave for each file, kept between runs, so that a
// collection read whole once is not read again while nothing in it
// changes. A record is trusted only for the same file (its identity),
// unchanged (its size, modification and change times to the nanosecond),
// judged with the same options; the file it lives in is read as any
// outside input is, and rebuilt where it is not whole.
#pragma once

#include "scan.h"
#include "system.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace scan {

// What says that a file is the one judged before, and unchanged since.
struct FileKey {
	Identity identity;
	std::uint64_t size = 0;
	sys::Time modified;
	sys::Time changed;
};
bool operator==(const FileKey &a, const FileKey &b);
inline bool operator!=(const FileKey &a, const FileKey &b)
{
	return !(a == b);
}

// What judging one file gave: a loose image's verdict and sums, or an
// archive's members, each with theirs.
struct Judged {
	FileKey key;
	// What the judging depended on beside the bytes: the program's
	// version, --verify, and for an archive which names are images'.
	std::string context;
	bool archive = false;
	Outcome outcome = Outcome::Failed;
	std::string reason;
	Sums sums;
	std::vector<Member> members;
};

// A cache file larger than this is not read.
constexpr std::size_t MaxCacheBytes = std::size_t{1} << 30U;

// The cache file's bytes: a header (magic, version, count, length), the
// records each with its length, and a CRC-32 of all before it.
std::string encodeCache(const std::vector<Judged> &records);
// False where the bytes are not a whole cache of this version, however
// they fail: records is then empty.
bool decodeCache(const unsigned char *bytes, std::size_t size, std::vector<Judged> &records);

// Where the cache lives: $XDG_CACHE_HOME/romtell-scan, else
// $HOME/.cache/romtell-scan; empty where neither is an absolute path.
std::string cacheFolder(const char *xdgCacheHome, const char *home);

// Whether a cache folder or file of that owner and mode is the user uid's
// alone: anyone else who may write it could make a run trust a lie.
bool privateTo(const sys::Info &info, std::uint32_t uid);

// The context of a task's judging under options, as records keep it.
std::string judgingContext(const Task &task, const Options &options);

// A file's key, from what its descriptor says.
FileKey keyOf(const sys::Info &info);

class Cache {
public:
	// The cache in folder, made (mode 0700, its parents too) where it is
	// missing. What makes it unusable, or rebuilt, is said on standard
	// error: a run without it then reads all and writes nothing.
	explicit Cache(std::string folder);
	~Cache();
	Cache(const Cache &) = delete;
	Cache &operator=(const Cache &) = delete;

	[[nodiscard]] bool usable() const
	{
		return folder_.valid();
	}
	// The record for that file, judged in that context, where it is the
	// same file unchanged; any thread may ask.
	bool find(const FileKey &key, const std::string &context, Judged &found);
	// A record judged in this run; any thread may give one.
	void keep(Judged record);
	// Written, where anything changed: under a temporary name, flushed,
	// then over the old file. False, said, where it could not be.
	bool save();

private:
	struct Slot {
		std::uint64_t dev;
		std::uint64_t ino;
		std::string context;
		bool operator==(const Slot &other) const
		{
			return dev == other.dev && ino == other.ino && context == other.context;
		}
	};
	struct SlotHash {
		std::size_t operator()(const Slot &slot) const;
	};
	// A record of the file as it was read, where it lies in its bytes:
	// only what a run asks for is decoded, so that a large cache costs
	// its reading and one pass over it.
	struct Entry {
		std::uint64_t dev;
		std::uint64_t ino;
		std::size_t context; // in contexts_
		std::size_t at;
		std::size_t length;
	};
	static Slot slotOf(const Judged &record);
	enum class Read { Missing, Whole, Damaged, NotYours };
	Read readFile(std::string &bytes) const;
	bool index();
	[[nodiscard]] std::size_t entryOf(const FileKey &key, const std::string &context) const;
	void decode(const Entry &entry, Judged &record) const;

	std::string folderPath_;
	std::string filePath_;
	sys::Fd folder_;
	// What the file held when the run began, and its records in the
	// order of (dev, ino, context): read by any thread, changed by none.
	std::string bytes_;
	std::vector<Entry> entries_;
	std::vector<std::string> contexts_;
	std::mutex mutex_;
	std::vector<Judged> fresh_;
	// Entries found stale: their files changed, or are judged anew.
	std::vector<bool> stale_;
	bool dirty_ = false;
};

} // namespace scan
