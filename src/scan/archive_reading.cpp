// An archive's members, each judged by its own first 32 bytes; the rest of
// a member is skipped, which zip does by seeking.
#include "archive_source.h"
#include "head.h"
#include "judging.h"
#include "member_reader.h"
#include "memory_budget.h"
#include "sevenzip_reading.h"
#include "system.h"
#include "tar_end.h"
#include "zip_directory.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace scan {
namespace {

// What an archive's reading keeps in memory is bounded, whatever its
// names: the records of its members until the archive is written, and the
// heads that hard links may name. Past either bound the reading stops, and
// says so.
constexpr std::size_t RecordBytes = std::size_t{64} << 20U;
constexpr std::size_t LinkBytes = std::size_t{16} << 20U;
// So are its failures: past this many, the rest of the archive is not read
// (an archive that fails at one place again and again would add a failure
// a call for as long as the reading went on), and one failure says so.
constexpr std::size_t MaxFailures = 100;

Member failed(std::string name, std::string reason)
{
	Member member;
	member.name = std::move(name);
	member.reason = std::move(reason);
	return member;
}

// The first 32 bytes of what each name holds so far, for the hard links
// that name it: in a tar a hard link carries no data of its own, and is
// made, as tar -x makes it, to the file at its target's name when it comes
// (the latest member of that name before it, a link's target's file for a
// link), whose name tar takes as a path ("./a" and "a" are one).
class Heads {
public:
	struct Kept {
		Head head{};
		std::size_t reached = 0;
		bool read = true; // false: its data could not be read
		// Under --verify, its size and checksums, for a link's record.
		Sums sums;
	};
	// A name's new file: one already kept is replaced, which costs
	// nothing more, whatever the bound.
	void keep(const std::string &name, const Kept &kept)
	{
		std::string path = pathOf(name);
		const auto found = kept_.find(path);
		if (found != kept_.end()) {
			found->second = kept;
			return;
		}
		if (full_) {
			return;
		}
		bytes_ += path.size() + sizeof(Kept) + 64;
		if (bytes_ > LinkBytes) {
			full_ = true;
			return;
		}
		kept_.emplace(std::move(path), kept);
	}
	void forget(const std::string &name)
	{
		kept_.erase(pathOf(name));
	}
	// What the target's name holds, or a reason for nothing.
	const Kept *find(const std::string &target, std::string &reason) const
	{
		const auto found = kept_.find(pathOf(target));
		if (found == kept_.end()) {
			reason = full_ ? "a hard link to " + target +
						 ", past what is kept of the members before it"
				       : "a hard link to " + target + ", which is not before it";
			return nullptr;
		}
		if (!found->second.read) {
			reason = "a hard link to " + target + ", whose data could not be read";
			return nullptr;
		}
		return &found->second;
	}

private:
	// The name as a path: no empty or "." part, so no leading slash
	// (which tar strips too) and no "./".
	static std::string pathOf(const std::string &name)
	{
		std::string path;
		for (std::size_t at = 0; at <= name.size();) {
			std::size_t slash = name.find('/', at);
			if (slash == std::string::npos) {
				slash = name.size();
			}
			const std::size_t length = slash - at;
			if (length != 0 && !(length == 1 && name[at] == '.')) {
				if (!path.empty()) {
					path += '/';
				}
				path.append(name, at, length);
			}
			at = slash + 1;
		}
		return path;
	}

	std::map<std::string, Kept> kept_;
	std::size_t bytes_ = 0;
	bool full_ = false;
};

// A member's name, where libarchive gave one.
std::string nameOf(archive_entry *entry)
{
	const char *name = sys::memberName(entry);
	return name != nullptr ? name : "";
}

bool isTar(archive *a)
{
	return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
}

bool isZip(archive *a)
{
	return (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

// One reading of an archive from its source, its members added to the
// task's as they are judged. Return codes are taken as bsdtar takes them
// (member_reader.h).
class ArchiveReading {
public:
	ArchiveReading(Task &task, const Options &options, const Source &source, bool mappable,
		       const Claim7z &claim)
	    : task_(task), options_(options), source_(source), mappable_(mappable), claim_(claim)
	{
	}
	// False where a 7z member's data could not be read from the file, and
	// the archive is to be read again from memory.
	bool run();

private:
	enum class Next { On, Stop, Again };
	bool add(Member member);
	Member lostName(const std::string &warning);
	bool header(std::size_t index);
	void atEnd();
	Next entry(std::size_t index);
	Next judgeMember(std::size_t index, bool image, const std::string &warning);
	Next readThrough(std::size_t index);
	bool readHead(std::size_t index, bool image, Member &member, MemberRead &read);
	Next resume(std::size_t index, bool image, const Member &member);
	Next reopen(std::size_t index);
	void unreached();

	Task &task_;
	const Options &options_;
	Source source_;
	bool mappable_;
	const Claim7z &claim_;
	Reader a_;
	archive_entry *entry_ = nullptr;
	int r_ = ARCHIVE_OK;
	Plan7z plan_;
	Positioned where_;
	Heads heads_;
	TarEnd tarEnd_;
	std::size_t entries_ = 0;
	std::size_t kept_ = 0;
	std::size_t failures_ = 0;
	// The entries judged, or failed, so far: the images listed past them
	// were not reached.
	std::size_t judged_ = 0;
	// The reading stopped at a bound, and said so.
	bool bounded_ = false;
	bool resumed_ = false;
};

// Adds a member, or the archive's own failure; false where a bound was met
// and the reading is to stop.
bool ArchiveReading::add(Member member)
{
	if (member.outcome == Outcome::Failed && ++failures_ > MaxFailures) {
		task_.members.push_back(failed("", "more than " + std::to_string(MaxFailures) +
							   " failures: the rest not read"));
		bounded_ = true;
		return false;
	}
	kept_ += member.name.size() + member.reason.size() + member.warning.size() + sizeof(Member);
	task_.members.push_back(std::move(member));
	bounded_ = kept_ > RecordBytes;
	return !bounded_;
}

// To the header at index, unless the reading stops before it: past the
// last image nothing more is read, since moving on would decode the rest
// of the member just read.
bool ArchiveReading::header(std::size_t index)
{
	if (resumed_) {
		resumed_ = false;
	} else if (index > 0) {
		if (plan_.last != AllMembers && index > plan_.last) {
			return false;
		}
		std::string retry;
		r_ = nextHeader(a_.get(), &entry_, retry);
		// What was passed over to reach this header is lost: said, as a
		// failure that ends the reading would be.
		if (!retry.empty() && r_ >= ARCHIVE_WARN && !add(failed("", retry))) {
			return false;
		}
	}
	return true;
}

// At the end of the reading, what the archive's own records say was lost.
void ArchiveReading::atEnd()
{
	if (isTar(a_.get()) && tarEnd_.cut(archive_filter_bytes(a_.get(), 0))) {
		add(failed("", "cut short: no end-of-archive block after its last member"));
	}
	if (isZip(a_.get())) {
		const ZipCount announced = zipEntries(*source_.at());
		if (!announced.agrees(entries_)) {
			add(failed("", "damaged directory: " + std::to_string(entries_) +
					       " of its " + std::to_string(announced.entries) +
					       " entries read"));
		}
	}
}

// From memory, a file that is no image read through to its end, as the
// members before an image are.
ArchiveReading::Next ArchiveReading::readThrough(std::size_t index)
{
	std::array<char, 16384> scratch{};
	la_ssize_t n = 0;
	while (!stopping() &&
	       (n = archive_read_data(a_.get(), scratch.data(), scratch.size())) > 0) {
	}
	if (n < 0) {
		return add(failed("", archiveError(a_.get()))) ? reopen(index) : Next::Stop;
	}
	return Next::On;
}

// An entry whose name libarchive could not give (a zip's name flagged as
// UTF-8 that is not) is that member's failure, named by the bytes its
// header keeps, as the names of other members are given. Where those
// cannot be found (other formats), the archive's own failure says what
// libarchive said.
Member ArchiveReading::lostName(const std::string &warning)
{
	const std::string why = warning.empty() ? archiveError(a_.get()) : warning;
	std::string raw;
	const la_int64_t end = archive_filter_bytes(a_.get(), 0);
	if (isZip(a_.get()) && end > 0 &&
	    zipLocalName(*source_.at(), static_cast<std::uint64_t>(end), raw) && !raw.empty()) {
		return failed(raw, why);
	}
	return failed("", why);
}

// The entry whose header was read well, or with a warning.
ArchiveReading::Next ArchiveReading::entry(std::size_t index)
{
	++entries_;
	const std::string warning = r_ == ARCHIVE_WARN ? archiveError(a_.get()) : "";
	if (isTar(a_.get())) {
		tarEnd_.header(archive_filter_bytes(a_.get(), 0),
			       archive_entry_sparse_count(entry_) == 0 &&
				       archive_entry_size_is_set(entry_) != 0,
			       archive_entry_size(entry_));
	}
	if (sys::memberName(entry_) == nullptr && (isFileEntry(entry_) || !warning.empty())) {
		return add(lostName(warning)) ? Next::On : Next::Stop;
	}
	const bool image = isImageMember(entry_, options_);
	if (plan_.reading == SevenZipReading::FromMemory && !image && isFileEntry(entry_)) {
		return readThrough(index);
	}
	// A warning on a member not named as an image may have cost it its
	// name (a damaged pax header leaves the ustar one, cut at 100 bytes):
	// whether it was an image cannot be known.
	if (!image && !warning.empty() && !add(failed("", nameOf(entry_) + ": " + warning))) {
		return Next::Stop;
	}
	// Every file of a tar is read for its head, which costs little more,
	// since the reading goes through it: a hard link may name it.
	if (!image && !(isTar(a_.get()) && isFileEntry(entry_))) {
		return Next::On;
	}
	return judgeMember(index, image, warning);
}

// The member's head read, from the listing's own reading or, apart, from a
// fresh one; false where it could not be, read.reason saying why.
bool ArchiveReading::readHead(std::size_t index, bool image, Member &member, MemberRead &read)
{
	// Apart, the listing's own reading reads no member but the last: each
	// of the others would be decoded to its end.
	Reader fresh;
	archive *from = plan_.reading == SevenZipReading::Apart && index != plan_.last
				? reach(fresh, where_, index, member.name)
				: a_.get();
	if (from == nullptr) {
		read.result = MemberRead::Result::Failed;
		return false;
	}
	// Under --verify a tar's every file is summed too: a hard link that is
	// an image may name one that is not, and carries no bytes of its own.
	read = isTar(from) ? readTarMemberData(from, options_.verify)
			   : readMemberData(from, image && options_.verify);
	member.reason = read.reason;
	if (!read.warning.empty()) {
		member.warning = read.warning;
	}
	return read.result == MemberRead::Result::Read;
}

ArchiveReading::Next ArchiveReading::judgeMember(std::size_t index, bool image,
						 const std::string &warning)
{
	Member member = failed(nameOf(entry_), "");
	member.warning = warning;
	const char *target = sys::linkTarget(entry_);
	MemberRead read;
	if (image && archive_entry_is_encrypted(entry_) != 0) {
		member.reason = "encrypted";
	} else if (target != nullptr && archive_entry_size(entry_) == 0) {
		if (const Heads::Kept *kept = heads_.find(target, member.reason)) {
			member.outcome = verdict(kept->head, kept->reached);
			member.sums = kept->sums;
			const Heads::Kept same = *kept;
			heads_.keep(member.name, same);
		} else {
			// tar -x makes no file there either.
			heads_.forget(member.name);
		}
	} else if (readHead(index, image, member, read)) {
		member.outcome = verdict(read.head, read.reached);
		member.sums = read.sums;
		heads_.keep(member.name, {read.head, read.reached, true, read.sums});
	} else if (isSevenZip(a_.get()) && mappable_ &&
		   plan_.reading != SevenZipReading::FromMemory) {
		return Next::Again;
	} else if (read.result == MemberRead::Result::Fatal) {
		return resume(index, image, member);
	} else {
		heads_.keep(member.name, {Head{}, 0, false, {}});
	}
	if (image && !add(member)) {
		if (failures_ <= MaxFailures) {
			add(failed("", "more than " + std::to_string(RecordBytes >> 20U) +
					       " MiB of member names: the rest not read"));
		}
		return Next::Stop;
	}
	return Next::On;
}

// Where a member's reading ended the reading itself (ARCHIVE_FATAL): the
// archive's failure, at the member where it came. A zip's directory still
// leads to the members after it: a fresh reading passes over those before,
// which costs no decoding, and goes on.
ArchiveReading::Next ArchiveReading::resume(std::size_t index, bool image, const Member &member)
{
	if (!add(failed((image ? member.name : ""),
			image ? member.reason : member.name + ": " + member.reason))) {
		return Next::Stop;
	}
	return reopen(index);
}

// A fresh reading at the entry after index, where the format leads there
// without decoding what is before it.
ArchiveReading::Next ArchiveReading::reopen(std::size_t index)
{
	// So does a 7z archive whose folders hold a file each: a fresh
	// reading passes over the members before without decoding them, at
	// the cost of its header's reading, as a reading apart costs.
	const bool reachable = isZip(a_.get()) || (isSevenZip(a_.get()) && plan_.notSolid &&
						   apartAffordable(claim_.layout.headerBytes,
								   failures_ + 1, claim_.size));
	if (!reachable || !source_.rewind()) {
		return Next::Stop;
	}
	r_ = start(a_, source_, &entry_);
	for (std::size_t i = 0; i < index + 1 && r_ >= ARCHIVE_WARN && !stopping(); ++i) {
		r_ = nextHeader(a_.get(), &entry_);
	}
	resumed_ = true;
	return Next::On;
}

// The images that the listing found past the last entry judged, each named
// as a failure of its own: a reading that ended early leaves none unsaid.
// They are as many as the listing kept, so the bound on failures is not
// theirs.
void ArchiveReading::unreached()
{
	for (const auto &listed : plan_.images) {
		if (listed.first < judged_) {
			continue;
		}
		Member member = failed(listed.second, "not read: the archive's reading ended "
						      "before it, at a failure said before");
		kept_ += member.name.size() + member.reason.size() + sizeof(Member);
		if (kept_ > RecordBytes) {
			task_.members.push_back(
				failed("", "more than " + std::to_string(RecordBytes >> 20U) +
						   " MiB of member names: the rest not read"));
			return;
		}
		task_.members.push_back(std::move(member));
	}
}

bool ArchiveReading::run()
{
	r_ = start(a_, source_, &entry_);
	plan_ = plan7z(a_, source_, &entry_, r_, options_, mappable_, claim_.layout);
	if (plan_.reading == SevenZipReading::Apart) {
		where_.fd = source_.fd;
		std::uint64_t size = 0;
		where_.size = source_.at()->size(size) ? static_cast<la_int64_t>(size) : 0;
	}
	for (std::size_t index = 0; header(index); ++index) {
		// However long the archive, or however often it fails, a request
		// to stop ends its reading: what was judged of it is not written.
		if (stopping()) {
			bounded_ = true;
			break;
		}
		if (r_ == ARCHIVE_EOF) {
			if (a_) {
				atEnd();
			}
			break;
		}
		if (r_ < ARCHIVE_WARN) {
			// ARCHIVE_FAILED: this entry is lost, the next may be read.
			if (add(failed("", a_ ? archiveError(a_.get()) : "out of memory")) &&
			    r_ == ARCHIVE_FAILED) {
				continue;
			}
			break;
		}
		const Next next = entry(index);
		if (next == Next::Again) {
			return false;
		}
		judged_ = index + 1;
		if (next == Next::Stop) {
			break;
		}
	}
	if (!bounded_) {
		unreached();
	}
	// Nothing is left to read, but the filters' closing may yet fail.
	if (a_ && !bounded_ && archive_read_close(a_.get()) < ARCHIVE_OK) {
		add(failed("", archiveError(a_.get())));
	}
	return true;
}

// The archive's bytes, all of them: "" where they came, else why not.
std::string readWhole(int fd, std::vector<unsigned char> &bytes)
{
	std::size_t got = 0;
	while (got < bytes.size()) {
		std::size_t n = 0;
		const int error = sys::readAt(fd, bytes.data() + got, bytes.size() - got, got, n);
		if (error != 0) {
			return std::strerror(error);
		}
		if (n == 0) {
			return "changed while it was read: " + std::to_string(got) + " of its " +
			       std::to_string(bytes.size()) + " bytes left";
		}
		got += n;
	}
	return "";
}

// What is read now is what libarchive reads: its header is held to the
// claim already taken.
void judgeAgainFromMemory(Task &task, const Options &options,
			  const std::vector<unsigned char> &bytes, const Claim7z &claim)
{
	Source memory;
	memory.bytes = bytes.data();
	memory.size = bytes.size();
	const Claim7z again = claim7z(memory);
	if (!again.refusal.empty() || again.memory > claim.memory) {
		task.members.push_back(
			failed("", again.refusal.empty()
					   ? "changed while it was read: its header is another"
					   : again.refusal));
		return;
	}
	ArchiveReading(task, options, memory, false, again).run();
}

} // namespace

void (*betweenReadings)(int fd) = nullptr;

void judgeArchiveFile(Task &task, const Options &options, int fd)
{
	sys::readNamesInUtf8();
	// libarchive 3.7.4 fails two readings of 7z members that 7-Zip
	// reads: a PPMd member whose packed data goes beyond what one read of
	// the file brought in ("Truncated 7z file data", since its decoder
	// then looks for the next byte at the stream's offset from where the
	// reading now stands), and, in a solid block, a member whose data is
	// the first read after members passed over whose sizes add up to a
	// multiple of 65,536 bytes ("Truncated 7-Zip file body"). Neither
	// comes about with the whole archive in memory and the members before
	// read through, which costs what decoding them costs: so an archive
	// whose reading failed so is read again that way, and its own failure
	// is then said.
	sys::Info info;
	Source file;
	file.fd = fd;
	const Claim7z claim = claim7z(file);
	if (!claim.refusal.empty()) {
		task.members.push_back(failed("", claim.refusal));
		return;
	}
	// Read again, the whole archive is in memory beside what its header
	// takes: only where both fit in what one archive may hold.
	const bool mappable = sys::infoOf(fd, info) == 0 && info.type == sys::Type::File &&
			      info.size > 0 && info.size <= ArchiveMemory - claim.memory;
	// Apart, a fresh reading is made beside the listing's own: each holds
	// what the header takes.
	const std::uint64_t readings =
		claim.layout.notSolid() && claim.memory <= ArchiveMemory / 2 ? 2 : 1;
	{
		const Lease lease(archiveBudget(), readings * claim.memory);
		if (ArchiveReading(task, options, file, mappable, claim).run()) {
			return;
		}
	}
	task.members.clear();
	if (betweenReadings != nullptr) {
		betweenReadings(fd);
	}
	// Into memory of the process's own, read with calls that fail where
	// the file has shrunk since: a map of it would end the process with
	// SIGBUS at the first page past the new end.
	const Lease lease(archiveBudget(), claim.memory + info.size);
	std::vector<unsigned char> bytes(static_cast<std::size_t>(info.size));
	if (const std::string why = readWhole(fd, bytes); !why.empty()) {
		task.members.push_back(failed("", why));
		return;
	}
	judgeAgainFromMemory(task, options, bytes, claim);
}

std::vector<Member> judgeArchiveBytes(const unsigned char *bytes, std::size_t size,
				      const Options &options)
{
	sys::readNamesInUtf8();
	Task task;
	task.kind = Kind::Archive;
	// Empty bytes are still memory, not a file.
	static const unsigned char none = 0;
	Source memory;
	memory.bytes = bytes != nullptr ? bytes : &none;
	memory.size = size;
	const Claim7z claim = claim7z(memory);
	if (!claim.refusal.empty()) {
		return {failed("", claim.refusal)};
	}
	const Lease lease(archiveBudget(), claim.memory);
	ArchiveReading(task, options, memory, false, claim).run();
	return std::move(task.members);
}

} // namespace scan
