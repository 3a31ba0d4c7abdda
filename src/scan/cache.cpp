#include "cache.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace scan {
namespace {

constexpr std::array<char, 8> Magic = {'r', 't', 's', 'c', 'a', 'c', 'h', 'e'};
constexpr std::uint32_t Version = 1;
// Magic, version, record count, the records' length.
constexpr std::size_t HeaderBytes = Magic.size() + 4 + 4 + 8;
constexpr std::size_t TrailerBytes = 4;
// The fewest bytes a record, a member and sums can take: what bounds a
// count before anything is made for it.
constexpr std::size_t KeyBytes = 8 * 3 + (8 + 4) * 2;
constexpr std::size_t MinSums = 1;
constexpr std::size_t MinMember = 4 + 1 + 4 + 4 + MinSums;
constexpr std::size_t MinRecord = 4 + KeyBytes + 4 + 1;
constexpr std::size_t ShaBytes = 20;
constexpr const char *FileName = "cache";
constexpr const char *Temporary = "cache.part";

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
		if (!u32(n) || n > left_) {
			return false;
		}
		s.assign(reinterpret_cast<const char *>(at_), n);
		at_ += n;
		left_ -= n;
		return true;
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

void putTime(Writer &w, const sys::Time &t)
{
	w.u64(static_cast<std::uint64_t>(t.seconds));
	w.u32(static_cast<std::uint32_t>(t.nanoseconds));
}

bool getTime(Reader &r, sys::Time &t)
{
	std::uint64_t seconds = 0;
	std::uint32_t nanoseconds = 0;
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
	w.u8(whole ? 1 : 0);
	if (!whole) {
		return;
	}
	w.u64(sums.size);
	w.u32(sums.crc32);
	for (std::size_t i = 0; i < ShaBytes; ++i) {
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
	sums = Sums();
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
	if (!r.u8(v) || v > static_cast<unsigned>(Outcome::Failed)) {
		return false;
	}
	outcome = static_cast<Outcome>(v);
	return true;
}

void putRecord(Writer &out, const Judged &j)
{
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
	if (!j.archive) {
		return getOutcome(r, j.outcome) && r.text(j.reason) && getSums(r, j.sums) &&
		       r.left() == 0;
	}
	std::uint32_t count = 0;
	if (!r.u32(count) || count > r.left() / MinMember) {
		return false;
	}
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
void say(const char *format, const std::string &path)
{
	std::fprintf(stderr, format, path.c_str());
}

} // namespace

bool operator==(const FileKey &a, const FileKey &b)
{
	return a.identity == b.identity && a.size == b.size &&
	       a.modified.seconds == b.modified.seconds &&
	       a.modified.nanoseconds == b.modified.nanoseconds &&
	       a.changed.seconds == b.changed.seconds &&
	       a.changed.nanoseconds == b.changed.nanoseconds;
}

std::string encodeCache(const std::vector<Judged> &records)
{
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
	w.u32(crcOf(reinterpret_cast<const unsigned char *>(w.bytes().data()), w.bytes().size()));
	return std::move(w.bytes());
}

bool decodeCache(const unsigned char *bytes, std::size_t size, std::vector<Judged> &records)
{
	records.clear();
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
	if (!r.u32(version) || version != Version || !r.u32(count) || !r.u64(length) ||
	    length != r.left() || count > r.left() / MinRecord) {
		return false;
	}
	records.resize(count);
	for (Judged &j : records) {
		std::string record;
		if (!r.text(record)) {
			records.clear();
			return false;
		}
		Reader one(reinterpret_cast<const unsigned char *>(record.data()), record.size());
		if (!getRecord(one, j)) {
			records.clear();
			return false;
		}
	}
	if (r.left() != 0) {
		records.clear();
		return false;
	}
	return true;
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
	return "";
}

bool privateTo(const sys::Info &info, std::uint32_t uid)
{
	return info.owner == uid && (info.mode & 077U) == 0;
}

std::string judgingContext(const Task &task, const Options &options)
{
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
	const std::size_t h =
		std::hash<std::uint64_t>()(slot.dev * 0x9e3779b97f4a7c15ULL ^ slot.ino);
	return h ^ (std::hash<std::string>()(slot.context) << 1U);
}

Cache::Slot Cache::slotOf(const Judged &record)
{
	return {record.key.identity.dev, record.key.identity.ino, record.context};
}

bool Cache::find(const FileKey &key, const std::string &context, Judged &found)
{
	const auto at = index_.find({key.identity.dev, key.identity.ino, context});
	if (at == index_.end()) {
		return false;
	}
	if (old_[at->second].key != key) {
		const std::lock_guard<std::mutex> lock(mutex_);
		stale_.insert(at->second);
		dirty_ = true;
		return false;
	}
	found = old_[at->second];
	return true;
}

void Cache::keep(Judged record)
{
	const std::lock_guard<std::mutex> lock(mutex_);
	const auto at = index_.find(slotOf(record));
	if (at != index_.end()) {
		stale_.insert(at->second);
	}
	fresh_.push_back(std::move(record));
	dirty_ = true;
}

#ifndef _WIN32

namespace {

// The folders down to path made where missing, each its user's alone, as
// XDG asks of the base directories it makes.
void makeFolders(const std::string &path)
{
	for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
		const std::string part = path.substr(0, slash);
		if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
			return;
		}
		if (slash == std::string::npos) {
			return;
		}
	}
}

bool statOf(int fd, sys::Info &info)
{
	return sys::infoOf(fd, info) == 0;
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
	const int fd = open(folderPath_.c_str(),
			    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
	sys::Info info;
	struct stat self {};
	if (fd < 0 &&
	    (errno == ELOOP || (errno == ENOTDIR && lstat(folderPath_.c_str(), &self) == 0 &&
				S_ISLNK(self.st_mode)))) {
		say("romtell-scan: cache %s is not yours alone: not used\n", folderPath_);
		return;
	}
	if (fd < 0) {
		std::fprintf(stderr, "romtell-scan: cache %s: %s: not used\n", folderPath_.c_str(),
			     std::strerror(errno));
		return;
	}
	if (!statOf(fd, info) || !privateTo(info, static_cast<std::uint32_t>(geteuid()))) {
		say("romtell-scan: cache %s is not yours alone: not used\n", folderPath_);
		close(fd);
		return;
	}
	folder_ = fd;
	load(old_, true);
	if (folder_ < 0) {
		return;
	}
	index_.reserve(old_.size());
	for (std::size_t i = 0; i < old_.size(); ++i) {
		index_[slotOf(old_[i])] = i;
	}
}

Cache::~Cache()
{
	if (folder_ >= 0) {
		close(folder_);
	}
}

// The file's records; where it is damaged, none, and (where say) a line
// that says so, and the file is then written anew. One that is not the
// user's alone leaves the cache unused.
void Cache::load(std::vector<Judged> &records, bool sayIt)
{
	records.clear();
	const int fd = openat(folder_, FileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	// A link there may lead anywhere: whoever made it may make it lie.
	if (fd < 0 && errno == ELOOP && sayIt) {
		say("romtell-scan: cache %s is not yours alone: not used\n", filePath_);
		close(folder_);
		folder_ = -1;
		return;
	}
	if (fd < 0) {
		if (errno != ENOENT && sayIt) {
			say("romtell-scan: the cache %s is damaged: rebuilt\n", filePath_);
			dirty_ = true;
		}
		return;
	}
	sys::Info info;
	if (!statOf(fd, info) || !privateTo(info, static_cast<std::uint32_t>(geteuid()))) {
		close(fd);
		if (sayIt) {
			say("romtell-scan: cache %s is not yours alone: not used\n", filePath_);
			close(folder_);
			folder_ = -1;
		}
		return;
	}
	bool whole = info.type == sys::Type::File && info.size <= MaxCacheBytes;
	std::string bytes;
	if (whole) {
		bytes.resize(static_cast<std::size_t>(info.size));
		std::size_t got = 0;
		while (got < bytes.size()) {
			const ssize_t n = read(fd, &bytes[got], bytes.size() - got);
			if (n < 0 && errno == EINTR) {
				continue;
			}
			if (n <= 0) {
				break;
			}
			got += static_cast<std::size_t>(n);
		}
		whole = got == bytes.size() &&
			decodeCache(reinterpret_cast<const unsigned char *>(bytes.data()),
				    bytes.size(), records);
	}
	close(fd);
	if (!whole && sayIt) {
		say("romtell-scan: the cache %s is damaged: rebuilt\n", filePath_);
		dirty_ = true;
	}
}

bool Cache::save()
{
	const std::lock_guard<std::mutex> guard(mutex_);
	if (folder_ < 0 || !dirty_) {
		return true;
	}
	// One writer at a time: each adds what the others wrote meanwhile,
	// and the temporary's one name is free for it.
	while (flock(folder_, LOCK_EX) != 0) {
		if (errno != EINTR) {
			break;
		}
	}
	std::vector<Judged> now;
	load(now, false);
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
	for (Judged &j : now) {
		const auto at = index_.find(slotOf(j));
		if (at == index_.end() || old_[at->second].key != j.key) {
			add(j);
		}
	}
	for (std::size_t i = 0; i < old_.size(); ++i) {
		if (stale_.count(i) == 0) {
			add(old_[i]);
		}
	}
	const std::string out = encodeCache(all);
	unlinkat(folder_, Temporary, 0);
	const int fd = openat(folder_, Temporary,
			      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	int error = fd < 0 ? errno : 0;
	for (std::size_t done = 0; error == 0 && done < out.size();) {
		const ssize_t n = write(fd, out.data() + done, out.size() - done);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			error = errno;
			break;
		}
		done += static_cast<std::size_t>(n);
	}
	if (error == 0 && fsync(fd) != 0) {
		error = errno;
	}
	if (fd >= 0 && close(fd) != 0 && error == 0) {
		error = errno;
	}
	// The one place a name is replaced: the program's own file, in its
	// own folder.
	if (error == 0 && renameat(folder_, Temporary, folder_, FileName) != 0) {
		error = errno;
	}
	if (error == 0) {
		fsync(folder_);
	} else {
		unlinkat(folder_, Temporary, 0);
		std::fprintf(stderr, "romtell-scan: cache %s: %s: not written\n", filePath_.c_str(),
			     std::strerror(error));
	}
	flock(folder_, LOCK_UN);
	dirty_ = false;
	return error == 0;
}

#else

// A Windows folder's owner and access list are not modes: the cache is not
// kept there.
Cache::Cache(std::string folder) : folderPath_(std::move(folder))
{
	std::fputs("romtell-scan: --cache is not kept on Windows: not used\n", stderr);
}

Cache::~Cache() = default;

void Cache::load(std::vector<Judged> &records, bool /*sayIt*/)
{
	records.clear();
}

bool Cache::save()
{
	return true;
}

#endif

} // namespace scan
