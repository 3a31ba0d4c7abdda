// libarchive's calls on an archive's entries, each return taken as bsdtar
// takes it: ARCHIVE_OK and ARCHIVE_WARN go on (the warning's words kept),
// ARCHIVE_RETRY is made again a bounded number of times, ARCHIVE_FAILED
// loses the entry or member in hand, ARCHIVE_FATAL the reading.
#pragma once

#include "head.h"
#include "scan.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace scan {

// What libarchive said of its last call, or the system's error.
std::string archiveError(archive *a);

// A call made again while it returns ARCHIVE_RETRY, and where it says so
// for ever, ARCHIVE_FATAL.
int retried(const std::function<int()> &call);

// The next entry's header, retried.
int nextHeader(archive *a, archive_entry **entry);
// The same, with what libarchive said of the last ARCHIVE_RETRY in retry:
// a tar's damaged header, over which it went on to the next one.
int nextHeader(archive *a, archive_entry **entry, std::string &retry);

// An entry that is a file: a regular one, or a hard link in a tar, to
// which libarchive gives no file type of its own.
bool isFileEntry(archive_entry *entry);
// A member to judge: a file, named as an image is, that macOS did not add.
bool isImageMember(archive_entry *entry, const Options &options);
// A file whose name libarchive could not give in the locale's encoding,
// and so dropped: whether it named an image cannot be known.
bool nameLost(archive_entry *entry);

// What reading a member's data came to.
struct MemberRead {
	enum class Result {
		Read,   // head and reached hold what it gave
		Failed, // the member lost (ARCHIVE_FAILED, or damage under --verify)
		Fatal,  // the reading ended (ARCHIVE_FATAL, or retries run out)
	};
	Result result = Result::Read;
	Head head{};
	std::size_t reached = 0;
	std::string reason;  // where not Read
	std::string warning; // libarchive's last ARCHIVE_WARN, the reading gone on
	Sums sums;           // read whole
};

// The member in hand: its first 32 bytes, or with whole (--verify) all of
// it, for its sums too. libarchive checks a member's CRC-32 at its end (zip
// and 7z) and warns of a mismatch, as it warns of sizes that disagree:
// read whole, a CRC mismatch is the member's damage, and it is not judged;
// any other warning is kept beside the verdict, on either reading.
MemberRead readMemberData(archive *a, bool whole);
// The same for a tar's member, which may be sparse: read whole, it is read
// as tar -x writes it, its holes as zeros up to its size, the trailing one
// too (archive_read_data gives none after its last data). The holes are
// bounded (HoleBytes), whatever the header claims, past which the member
// is not read whole.
MemberRead readTarMemberData(archive *a, bool whole);
constexpr std::uint64_t HoleBytes = std::uint64_t{1} << 30U;

// The same over any reader of a member's data: archive_read_data's returns,
// and archiveError's words for the last.
struct DataReader {
	std::function<la_ssize_t(void *to, std::size_t size)> read;
	std::function<std::string()> error;
};
MemberRead readMemberData(const DataReader &reader, bool whole);

} // namespace scan
