/*
 * Keeps what judging found about files in one cache file, so that a file whose key is unchanged
 * can be answered without judging it again. The constructor opens the folder, reads the cache file
 * into bytes_, and index() checks every record and notes where it lies. After that find() decodes
 * one record at a time, keep() collects new ones in fresh_, and save() merges these with the old
 * ones and with what other runs wrote, then replaces the file. A cache that cannot be read or does
 * not check out counts as empty. One mutex covers the stale marks, fresh_ and dirty_.
 */
#include "cache.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace scan {
namespace {

constexpr std::array<char, 8> Magic = {'r', 't', 's', 'c', 'a', 'c', 'h', 'e'};
// Raise it whenever the layout of a record changes: eachRecord() refuses a file with another
// number, and the constructor then rebuilds the cache.
constexpr std::uint32_t Version = 1;
// Magic, version, record count, the records' length.
constexpr std::size_t HeaderBytes = Magic.size() + 4 + 4 + 8;
constexpr std::size_t TrailerBytes = 4;
// The fewest bytes a record, a member and sums can take: what bounds a
// count before anything is made for it.
constexpr std::size_t KeyBytes = 8 * 3 + (8 + 4) * 2;
// Sums that are not known take a single flag byte.
constexpr std::size_t MinSums = 1;
// Name length, outcome, reason length, warning length and sums flag: 4 + 1 + 4 + 4 + 1 = 14 bytes
// with every text empty.
constexpr std::size_t MinMember = 4 + 1 + 4 + 4 + MinSums;
// The record's own length, its key, the context's length and the archive flag: 4 + 48 + 4 + 1 =
// 57. A lower bound is enough, as it only limits a count.
constexpr std::size_t MinRecord = 4 + KeyBytes + 4 + 1;
constexpr std::size_t ShaBytes = 20;
constexpr const char *FileName = "cache";
constexpr const char *Temporary = "cache.part";

// Builds the file's bytes in memory, numbers lowest byte first whatever the host's order. Reader
// undoes each call, so the two must change together.
class Writer {
public:
	void u8(unsigned v)
	{
		out_.push_back(static_cast<char>(v & 0xffU));
	}
	void u32(std::uint32_t v)
	{
		for (unsigned i = 0; i < 4; ++i) {
			u8(static_cast<unsigned>(v >> (8 * i)));
		}
	}
	void u64(std::uint64_t v)
	{
		for (unsigned i = 0; i < 8; ++i) {
			u8(static_cast<unsigned>(v >> (8 * i)));
		}
	}
	// The length takes four bytes, so s must be shorter than 4 GiB.
	void text(const std::string &s)
	{
		u32(static_cast<std::uint32_t>(s.size()));
		out_ += s;
	}
	std::string &bytes()
	{
		return out_;
	}

private:
	std::string out_;
};

// Every read is checked against what is left: a length that claims more
// fails the whole.
class Reader {
public:
	// Only borrows the bytes, which must outlive the reader. A copy has a position of its own, so
	// moving it leaves the first where it was.
	Reader(const unsigned char *at, std::size_t size) : at_(at), left_(size)
	{
	}
	[[nodiscard]] std::size_t left() const
	{
		return left_;
	}
	bool u8(unsigned &v)
	{
		if (left_ < 1) {
			return false;
		}
		v = *at_++;
		--left_;
		return true;
	}
	bool u32(std::uint32_t &v)
	{
		std::uint64_t wide = 0;
		if (!little(4, wide)) {
			return false;
		}
		v = static_cast<std::uint32_t>(wide);
		return true;
	}
	bool u64(std::uint64_t &v)
	{
		return little(8, v);
	}
	bool text(std::string &s)
	{
		std::uint32_t n = 0;
		// Compared with what is left rather than by adding to the pointer, so that a huge length
		// cannot run past the end before it is refused.
		if (!u32(n) || n > left_) {
			return false;
		}
		s.assign(reinterpret_cast<const char *>(at_), n);
		at_ += n;
		left_ -= n;
		return true;
	}
	// The next n bytes, as a reader of their own.
	bool sub(std::size_t n, Reader &part)
	{
		if (n > left_) {
			return false;
		}
		part = Reader(at_, n);
		at_ += n;
		left_ -= n;
		return true;
	}
	[[nodiscard]] const unsigned char *at() const
	{
		return at_;
	}
	bool raw(unsigned char *to, std::size_t n)
	{
		if (n > left_) {
			return false;
		}
		std::memcpy(to, at_, n);
		at_ += n;
		left_ -= n;
		return true;
	}

private:
	// Lowest byte first: 2c 01 00 00 gives 44 + (1 << 8) = 300. Each byte is widened to 64 bits
	// before its shift, as a shift by 32 or more would be undefined on an int. Too few bytes leave
	// the position and v untouched.
	bool little(unsigned n, std::uint64_t &v)
	{
		if (left_ < n) {
			return false;
		}
		v = 0;
		for (unsigned i = 0; i < n; ++i) {
			v |= std::uint64_t{at_[i]} << (8 * i);
		}
		at_ += n;
		left_ -= n;
		return true;
	}
	const unsigned char *at_;
	std::size_t left_;
};

// zlib takes a length as uInt, which may be narrower than size_t, so the bytes go in parts of at
// most 1 GiB, each continuing the sum of the last.
std::uint32_t crcOf(const unsigned char *bytes, std::size_t size)
{
	uLong crc = crc32(0, nullptr, 0);
	for (std::size_t done = 0; done < size;) {
		const std::size_t part = std::min<std::size_t>(size - done, 1U << 30U);
		crc = crc32(crc, bytes + done, static_cast<uInt>(part));
		done += part;
	}
	return static_cast<std::uint32_t>(crc);
}

// Upper-case digits give -1 too: getSums() writes lower case only, so an upper-case sum would not
// come back as it went in.
int hexValue(char c)
{
	if (c >= '0' && c <= '9') {
		return c - '0';
	}
	if (c >= 'a' && c <= 'f') {
		return c - 'a' + 10;
	}
	return -1;
}

// Negative seconds pass through the unsigned field as their two's complement and getTime() turns
// them back.
void putTime(Writer &w, const sys::Time &t)
{
	w.u64(static_cast<std::uint64_t>(t.seconds));
	w.u32(static_cast<std::uint32_t>(t.nanoseconds));
}

bool getTime(Reader &r, sys::Time &t)
{
	std::uint64_t seconds = 0;
	std::uint32_t nanoseconds = 0;
	// A nanosecond count of a whole second or more cannot come from a real time; refusing it also
	// keeps the value within a 32-bit long.
	if (!r.u64(seconds) || !r.u32(nanoseconds) || nanoseconds >= 1000000000U) {
		return false;
	}
	t.seconds = static_cast<std::int64_t>(seconds);
	t.nanoseconds = static_cast<long>(nanoseconds);
	return true;
}

// Kept only where they are what a Summer gives: 40 lower-case digits.
void putSums(Writer &w, const Sums &sums)
{
	const bool whole = sums.known && sums.sha1.size() == 2 * ShaBytes &&
			   std::all_of(sums.sha1.begin(), sums.sha1.end(),
				       [](char c) { return hexValue(c) >= 0; });
	// The flag decides the length: 1 byte for unknown sums, 1 + 8 + 4 + 20 = 33 for known ones.
	w.u8(whole ? 1 : 0);
	if (!whole) {
		return;
	}
	w.u64(sums.size);
	w.u32(sums.crc32);
	for (std::size_t i = 0; i < ShaBytes; ++i) {
		// Two digits make a byte, the first being the high half: "af" is 10 * 16 + 15 = 175.
		w.u8(static_cast<unsigned>(hexValue(sums.sha1[2 * i]) * 16 +
					   hexValue(sums.sha1[2 * i + 1])));
	}
}

bool getSums(Reader &r, Sums &sums)
{
	unsigned known = 0;
	if (!r.u8(known) || known > 1) {
		return false;
	}
	// Cleared, not replaced: a record read into the same one keeps its
	// strings' room.
	sums.known = false;
	sums.size = 0;
	sums.crc32 = 0;
	sums.sha1.clear();
	if (known == 0) {
		return true;
	}
	std::array<unsigned char, ShaBytes> digest{};
	if (!r.u64(sums.size) || !r.u32(sums.crc32) || !r.raw(digest.data(), digest.size())) {
		return false;
	}
	static const char *const hex = "0123456789abcdef";
	sums.known = true;
	for (const unsigned char b : digest) {
		sums.sha1 += hex[b >> 4U];
		sums.sha1 += hex[b & 15U];
	}
	return true;
}

bool getOutcome(Reader &r, Outcome &outcome)
{
	unsigned v = 0;
	// Checked before the cast, so that no value outside the enumeration gets in. Failed has to
	// stay the highest enumerator, or a later one would be refused as damage.
	if (!r.u8(v) || v > static_cast<unsigned>(Outcome::Failed)) {
		return false;
	}
	outcome = static_cast<Outcome>(v);
	return true;
}

void putRecord(Writer &out, const Judged &j)
{
	// Built apart, because the record's length goes in front of it and is known only once it is
	// complete.
	Writer w;
	w.u64(j.key.identity.dev);
	w.u64(j.key.identity.ino);
	w.u64(j.key.size);
	putTime(w, j.key.modified);
	putTime(w, j.key.changed);
	w.text(j.context);
	w.u8(j.archive ? 1 : 0);
	if (j.archive) {
		w.u32(static_cast<std::uint32_t>(j.members.size()));
		for (const Member &m : j.members) {
			w.text(m.name);
			w.u8(static_cast<unsigned>(m.outcome));
			w.text(m.reason);
			w.text(m.warning);
			putSums(w, m.sums);
		}
	} else {
		w.u8(static_cast<unsigned>(j.outcome));
		w.text(j.reason);
		putSums(w, j.sums);
	}
	out.text(w.bytes());
}

// Reads the fields in the order putRecord() wrote them. Where it returns false, j may be partly
// filled and must not be used.
bool getRecord(Reader &r, Judged &j)
{
	if (!r.u64(j.key.identity.dev) || !r.u64(j.key.identity.ino) || !r.u64(j.key.size) ||
	    !getTime(r, j.key.modified) || !getTime(r, j.key.changed) || !r.text(j.context)) {
		return false;
	}
	unsigned archive = 0;
	if (!r.u8(archive) || archive > 1) {
		return false;
	}
	j.archive = archive == 1;
	j.reason.clear();
	if (!j.archive) {
		j.members.clear();
		// Bytes left over mean that the record's length and its fields disagree, so the record is
		// refused.
		return getOutcome(r, j.outcome) && r.text(j.reason) && getSums(r, j.sums) &&
		       r.left() == 0;
	}
	std::uint32_t count = 0;
	// Checked before the resize, so that a false count cannot claim memory: with 140 bytes left,
	// at most 140 / 14 = 10 members are accepted.
	if (!r.u32(count) || count > r.left() / MinMember) {
		return false;
	}
	// An archive's record stores neither of these; they are reset so that a Judged used again
	// shows nothing of the record before.
	j.outcome = Outcome::Failed;
	j.sums = Sums();
	j.members.resize(count);
	for (Member &m : j.members) {
		if (!r.text(m.name) || !getOutcome(r, m.outcome) || !r.text(m.reason) ||
		    !r.text(m.warning) || !getSums(r, m.sums)) {
			return false;
		}
	}
	return r.left() == 0;
}

// Lost, or not cacheable: the run goes on without.
[[maybe_unused]] void say(const char *format, const std::string &path)
{
	// The format must hold exactly one %s, for the path.
	std::fprintf(stderr, format, path.c_str());
}

} // namespace

bool operator==(const FileKey &a, const FileKey &b)
{
	// The change time counts as well as the modification time: a program can set the latter back
	// after an edit, but doing so moves the former.
	return a.identity == b.identity && a.size == b.size &&
	       a.modified.seconds == b.modified.seconds &&
	       a.modified.nanoseconds == b.modified.nanoseconds &&
	       a.changed.seconds == b.changed.seconds &&
	       a.changed.nanoseconds == b.changed.nanoseconds;
}

std::string encodeCache(const std::vector<Judged> &records)
{
	// The records are encoded first, since the header in front of them gives their total length.
	Writer body;
	for (const Judged &j : records) {
		putRecord(body, j);
	}
	Writer w;
	w.bytes().append(Magic.data(), Magic.size());
	w.u32(Version);
	w.u32(static_cast<std::uint32_t>(records.size()));
	w.u64(body.bytes().size());
	w.bytes() += body.bytes();
	// The sum covers the header as well as the records, so it has to come after everything else is
	// in place.
	w.u32(crcOf(reinterpret_cast<const unsigned char *>(w.bytes().data()), w.bytes().size()));
	// bytes() returns a reference, so without the move the whole buffer would be copied.
	return std::move(w.bytes());
}

namespace {

// Each record of a whole cache, handed to each (its bytes, their length)
// until it says false; false where the bytes are not a whole cache.
template <class Each> bool eachRecord(const unsigned char *bytes, std::size_t size, Each each)
{
	// The size is tested before the bytes are touched: the comparison and the trailer's position
	// below rely on at least 24 + 4 = 28 bytes being there.
	if (bytes == nullptr || size < HeaderBytes + TrailerBytes || size > MaxCacheBytes ||
	    std::memcmp(bytes, Magic.data(), Magic.size()) != 0) {
		return false;
	}
	Reader trailer(bytes + size - TrailerBytes, TrailerBytes);
	std::uint32_t crc = 0;
	if (!trailer.u32(crc) || crc != crcOf(bytes, size - TrailerBytes)) {
		return false;
	}
	Reader r(bytes + Magic.size(), size - Magic.size() - TrailerBytes);
	std::uint32_t version = 0;
	std::uint32_t count = 0;
	std::uint64_t length = 0;
	// An empty cache is 28 bytes: less magic and trailer, r starts with 16, which version, count
	// and length use up, so length must be 0. The count is bounded here before any record is read.
	if (!r.u32(version) || version != Version || !r.u32(count) || !r.u64(length) ||
	    length != r.left() || count > r.left() / MinRecord) {
		return false;
	}
	for (std::uint32_t i = 0; i < count; ++i) {
		std::uint32_t n = 0;
		Reader record(nullptr, 0);
		if (!r.u32(n) || !r.sub(n, record) || !each(record)) {
			return false;
		}
	}
	return r.left() == 0;
}

} // namespace

// All or nothing: a bad record anywhere leaves records empty, which save() relies on when it
// ignores the result.
bool decodeCache(const unsigned char *bytes, std::size_t size, std::vector<Judged> &records)
{
	records.clear();
	const bool whole = eachRecord(bytes, size, [&](Reader record) {
		records.emplace_back();
		return getRecord(record, records.back());
	});
	if (!whole) {
		records.clear();
	}
	return whole;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): in the order XDG looks
std::string cacheFolder(const char *xdgCacheHome, const char *home)
{
	// XDG's base directories ignore a relative path.
	if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') {
		return std::string(xdgCacheHome) + "/romtell-scan";
	}
	if (home != nullptr && home[0] == '/') {
		return std::string(home) + "/.cache/romtell-scan";
	}
	// The constructor takes an empty path to mean that there is no place for a cache.
	return "";
}

bool privateTo(const sys::Info &info, std::uint32_t uid)
{
	// No permission at all for group or others: 0700 passes, 0750 leaves 050 and fails.
	return info.owner == uid && (info.mode & 077U) == 0;
}

std::string judgingContext(const Task &task, const Options &options)
{
	// The version comes first and a space follows it, as save() tells this version's records by
	// that prefix; the space keeps 1.2 from matching 1.20.
	std::string context = ROMTELL_VERSION;
	context += options.verify ? " verify" : " head";
	if (task.kind == Kind::Archive) {
		// Which members are images' is decided by their names.
		context += " archive";
		for (const std::string &ext : options.extensions) {
			context += " " + ext;
		}
	}
	return context;
}

FileKey keyOf(const sys::Info &info)
{
	FileKey key;
	key.identity = info.identity;
	key.size = info.size;
	key.modified = info.modified;
	key.changed = info.changed;
	return key;
}

std::size_t Cache::SlotHash::operator()(const Slot &slot) const
{
	// The multiplication spreads the device number over the word before the inode is mixed in; a
	// plain xor would give device 1, inode 2 the same hash as device 2, inode 1.
	const std::size_t h =
		std::hash<std::uint64_t>()(slot.dev * 0x9e3779b97f4a7c15ULL ^ slot.ino);
	return h ^ (std::hash<std::string>()(slot.context) << 1U);
}

Cache::Slot Cache::slotOf(const Judged &record)
{
	// Size and times are left out on purpose: the records of a file before and after a change
	// share a slot, so only one of them is saved.
	return {record.key.identity.dev, record.key.identity.ino, record.context};
}

// The place of the record for this file and context, or entries_.size() for none. It ignores size
// and times, so the caller has to compare the whole key. The search needs entries_ sorted as
// index() leaves it.
std::size_t Cache::entryOf(const FileKey &key, const std::string &context) const
{
	const auto named = std::find(contexts_.begin(), contexts_.end(), context);
	if (named == contexts_.end()) {
		return entries_.size();
	}
	const auto id = static_cast<std::size_t>(named - contexts_.begin());
	const auto at = std::lower_bound(
		entries_.begin(), entries_.end(),
		std::make_tuple(key.identity.dev, key.identity.ino, id),
		[](const Entry &e, const std::tuple<std::uint64_t, std::uint64_t, std::size_t> &k) {
			return std::make_tuple(e.dev, e.ino, e.context) < k;
		});
	// lower_bound gives the first entry not below the one sought, which may be another file's or
	// the end.
	if (at == entries_.end() || at->dev != key.identity.dev || at->ino != key.identity.ino ||
	    at->context != id) {
		return entries_.size();
	}
	return static_cast<std::size_t>(at - entries_.begin());
}

void Cache::decode(const Entry &entry, Judged &record) const
{
	// An entry is an offset into bytes_, so bytes_ must not change while entries_ is in use.
	Reader r(reinterpret_cast<const unsigned char *>(bytes_.data()) + entry.at, entry.length);
	// Read whole once already.
	getRecord(r, record);
}

// Where the file has changed since, found has already been overwritten with the outdated record,
// so it means something only on true.
bool Cache::find(const FileKey &key, const std::string &context, Judged &found)
{
	const std::size_t at = entryOf(key, context);
	if (at == entries_.size()) {
		return false;
	}
	decode(entries_[at], found);
	if (found.key != key) {
		// The search above reads only what index() built and needs no lock; the marks are shared
		// between callers and do. Marking the entry makes save() drop it even if no new record is
		// kept.
		const std::lock_guard<std::mutex> lock(mutex_);
		stale_[at] = true;
		dirty_ = true;
		return false;
	}
	return true;
}

// Adds to fresh_ only: find() does not see the record in this run. If one slot is kept twice,
// save() takes the first.
void Cache::keep(Judged record)
{
	const std::lock_guard<std::mutex> lock(mutex_);
	const std::size_t at = entryOf(record.key, record.context);
	if (at != entries_.size()) {
		stale_[at] = true;
	}
	fresh_.push_back(std::move(record));
	dirty_ = true;
}

// The records of bytes_ in order, each read whole once; false where it is
// not a whole cache, and none are then.
bool Cache::index()
{
	const auto *base = reinterpret_cast<const unsigned char *>(bytes_.data());
	Judged scratch;
	const bool whole = eachRecord(base, bytes_.size(), [&](Reader record) {
		// Taken before getRecord() moves the reader. The offset is that of the record itself, past
		// its four-byte length, as decode() expects.
		const auto at = static_cast<std::size_t>(record.at() - base);
		const std::size_t length = record.left();
		if (!getRecord(record, scratch)) {
			return false;
		}
		// Each distinct context is stored once and entries hold its index, which keeps them small
		// and lets them be compared as numbers.
		auto named = std::find(contexts_.begin(), contexts_.end(), scratch.context);
		if (named == contexts_.end()) {
			named = contexts_.insert(contexts_.end(), scratch.context);
		}
		entries_.push_back({scratch.key.identity.dev, scratch.key.identity.ino,
				    static_cast<std::size_t>(named - contexts_.begin()), at,
				    length});
		return true;
	});
	if (!whole) {
		entries_.clear();
		contexts_.clear();
		bytes_.clear();
		return false;
	}
	std::sort(entries_.begin(), entries_.end(), [](const Entry &a, const Entry &b) {
		return std::make_tuple(a.dev, a.ino, a.context) <
		       std::make_tuple(b.dev, b.ino, b.context);
	});
	stale_.assign(entries_.size(), false);
	return true;
}

#ifdef _WIN32

// A Windows folder's owner and access list are not modes: the cache is not
// kept there.
Cache::Cache(std::string folder) : folderPath_(std::move(folder))
{
	// The folder is never opened here, so save() returns at once without writing.
	std::fputs("romtell-scan: --cache is not kept on Windows: not used\n", stderr);
}

#else

namespace {

// The folders down to path made where missing, each its user's alone, as
// XDG asks of the base directories it makes.
void makeFolders(const std::string &path)
{
	// Goes through each prefix in turn: /a/b/c makes /a, /a/b, then the whole path at npos. The
	// search starts at 1 to skip the leading slash. An error is not reported here, as opening the
	// folder afterwards meets it.
	for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
		const int error = sys::makeOwnFolder(path.substr(0, slash));
		if ((error != 0 && error != EEXIST) || slash == std::string::npos) {
			return;
		}
	}
}

void notYours(const std::string &path)
{
	say("romtell-scan: cache %s is not yours alone: not used\n", path);
}

} // namespace

Cache::Cache(std::string folder)
    : folderPath_(std::move(folder)), filePath_(folderPath_ + "/" + FileName)
{
	if (folderPath_.empty()) {
		std::fputs("romtell-scan: --cache: neither XDG_CACHE_HOME nor HOME is set: not "
			   "used\n",
			   stderr);
		return;
	}
	makeFolders(folderPath_);
	sys::Fd opened;
	const int error = sys::openPath(folderPath_, sys::AsFolder, opened);
	sys::Info self;
	// A link to a folder is not one: ENOTDIR before ELOOP.
	if (error == ELOOP || (error == ENOTDIR && sys::infoPathNoFollow(folderPath_, self) == 0 &&
			       self.type == sys::Type::Link)) {
		notYours(folderPath_);
		return;
	}
	if (error != 0) {
		std::fprintf(stderr, "romtell-scan: cache %s: %s: not used\n", folderPath_.c_str(),
			     std::strerror(error));
		return;
	}
	sys::Info info;
	// Asked of the open folder, not of its path, so that the answer holds for the very folder used
	// from here on.
	if (sys::infoOf(opened.get(), info) != 0 || !privateTo(info, sys::userId())) {
		notYours(folderPath_);
		return;
	}
	// Set only once every check has passed: save() takes a valid folder_ as leave to write.
	folder_ = std::move(opened);
	switch (readFile(bytes_)) {
	case Read::Missing:
		break;
	case Read::NotYours:
		notYours(filePath_);
		// Closing the folder keeps save() from replacing a file that was found not to be the
		// user's alone.
		static_cast<void>(folder_.close());
		break;
	case Read::Whole:
		if (index()) {
			break;
		}
		[[fallthrough]];
	case Read::Damaged:
		bytes_.clear();
		say("romtell-scan: the cache %s is damaged: rebuilt\n", filePath_);
		// Makes save() write a new file even if this run keeps no record.
		dirty_ = true;
		break;
	}
}

#endif

// Does not save: records kept since the last save() are lost.
Cache::~Cache() = default;

// The file's bytes, read only where it is the user's alone and within the
// bound.
Cache::Read Cache::readFile(std::string &bytes) const
{
	bytes.clear();
	sys::Fd file;
	if (const int error = sys::openAt(folder_.get(), FileName, sys::NoBlock, file);
	    error != 0) {
		// A link there may lead anywhere: whoever made it may make it lie.
		return error == ENOENT  ? Read::Missing
		       : error == ELOOP ? Read::NotYours
					: Read::Damaged;
	}
	sys::Info info;
	if (sys::infoOf(file.get(), info) != 0 || !privateTo(info, sys::userId())) {
		return Read::NotYours;
	}
	// The bound comes before the resize, so that the file's size cannot ask for more memory than a
	// cache may take.
	if (info.type != sys::Type::File || info.size > MaxCacheBytes) {
		return Read::Damaged;
	}
	bytes.resize(static_cast<std::size_t>(info.size));
	std::size_t got = 0;
	// A read may return fewer bytes than asked for. One that ends early, because the file shrank
	// meanwhile, leaves got short and counts as damage.
	while (got < bytes.size()) {
		std::size_t n = 0;
		if (sys::readOn(file.get(), &bytes[got], bytes.size() - got, n) != 0 || n == 0) {
			break;
		}
		got += n;
	}
	return got == bytes.size() ? Read::Whole : Read::Damaged;
}

bool Cache::save()
{
	const std::lock_guard<std::mutex> guard(mutex_);
	if (!folder_.valid() || !dirty_) {
		return true;
	}
	// One writer at a time: each adds what the others wrote meanwhile,
	// and the temporary's one name is free for it. Without the lock the
	// write goes on, as safe as a rename makes it.
	static_cast<void>(sys::lockFolderWaiting(folder_.get()));
	// Read again under the lock, since another run may have replaced the file after the
	// constructor read it.
	std::vector<Judged> now;
	std::string written;
	if (readFile(written) == Read::Whole) {
		decodeCache(reinterpret_cast<const unsigned char *>(written.data()), written.size(),
			    now);
	}
	// The first record added for a slot wins, so the order of the three loops below is the order
	// of precedence.
	std::unordered_set<Slot, SlotHash> taken;
	std::vector<Judged> all;
	std::size_t bytes = HeaderBytes + TrailerBytes;
	const std::string version = std::string(ROMTELL_VERSION) + " ";
	auto add = [&](Judged &j) {
		const std::size_t size = MinRecord + j.context.size() + j.reason.size() +
					 j.members.size() * (MinMember + ShaBytes + 12);
		std::size_t named = 0;
		for (const Member &m : j.members) {
			named += m.name.size() + m.reason.size() + m.warning.size();
		}
		// Another version's records never match again.
		if (j.context.compare(0, version.size(), version) != 0 ||
		    bytes + size + named > MaxCacheBytes || !taken.insert(slotOf(j)).second) {
			return;
		}
		bytes += size + named;
		all.push_back(std::move(j));
	};
	for (Judged &j : fresh_) {
		add(j);
	}
	// What another run wrote since this one began, then what this one
	// read and left as it was.
	Judged was;
	for (Judged &j : now) {
		const std::size_t at = entryOf(j.key, j.context);
		if (at != entries_.size()) {
			decode(entries_[at], was);
		}
		// A record with the key this run loaded is left to the last loop, which knows whether it
		// went stale; added here, an outdated one would come back. One with another key was
		// written by another run.
		if (at == entries_.size() || was.key != j.key) {
			add(j);
		}
	}
	for (std::size_t i = 0; i < entries_.size(); ++i) {
		if (!stale_[i]) {
			Judged j;
			decode(entries_[i], j);
			add(j);
		}
	}
	const std::string out = encodeCache(all);
	// A temporary that a run cut short left is the program's own: gone
	// first, so that the new one is made afresh.
	static_cast<void>(sys::removeAt(folder_.get(), Temporary));
	sys::Fd file;
	int error = sys::createAt(folder_.get(), Temporary, file);
	for (std::size_t done = 0; error == 0 && done < out.size();) {
		std::size_t wrote = 0;
		error = sys::writeOn(file.get(), out.data() + done, out.size() - done, wrote);
		done += wrote;
	}
	if (error == 0) {
		// Flushed before the rename, so that a crash cannot leave the cache's name on a file whose
		// contents never reached the disk.
		error = sys::syncFile(file.get());
	}
	// A close can report a write that failed late, so it counts too, but an earlier error is the
	// one reported.
	if (const int closed = file.close(); closed != 0 && error == 0) {
		error = closed;
	}
	// The one place a name is replaced: the program's own file, in its
	// own folder.
	if (error == 0) {
		error = sys::replaceAt(folder_.get(), Temporary, FileName);
	}
	if (error == 0) {
		// Makes the rename itself last through a crash. A failure is ignored, as the new file is
		// already in place.
		static_cast<void>(sys::syncFolder(folder_.get()));
	} else {
		// The old cache file has not been touched and stays as it was.
		static_cast<void>(sys::removeAt(folder_.get(), Temporary));
		std::fprintf(stderr, "romtell-scan: cache %s: %s: not written\n", filePath_.c_str(),
			     std::strerror(error));
	}
	static_cast<void>(sys::unlockFolder(folder_.get()));
	dirty_ = false;
	return error == 0;
}

} // namespace scan
