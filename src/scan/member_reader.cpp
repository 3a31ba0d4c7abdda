#include "member_reader.h"

#include "sums.h"
#include "system.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace scan {

std::string archiveError(archive *a)
{
	const char *text = archive_error_string(a);
	if (text != nullptr) {
		return text;
	}
	const int error = archive_errno(a);
	return error != 0 ? std::strerror(error) : "cannot be read";
}

namespace {

// ARCHIVE_RETRY says that the same call may succeed if made again; bsdtar
// makes it again for ever, which an archive that always says so would
// make a hang. A reading of data that warns without giving a byte is
// bounded the same way.
constexpr int Retries = 16;

} // namespace

int retried(const std::function<int()> &call)
{
	int r = ARCHIVE_RETRY;
	for (int tries = 0; r == ARCHIVE_RETRY && tries < Retries; ++tries) {
		r = call();
	}
	return r == ARCHIVE_RETRY ? ARCHIVE_FATAL : r;
}

int nextHeader(archive *a, archive_entry **entry)
{
	return retried([a, entry] { return archive_read_next_header(a, entry); });
}

int nextHeader(archive *a, archive_entry **entry, std::string &retry)
{
	retry.clear();
	return retried([a, entry, &retry] {
		const int r = archive_read_next_header(a, entry);
		if (r == ARCHIVE_RETRY) {
			retry = archiveError(a);
		}
		return r;
	});
}

bool isFileEntry(archive_entry *entry)
{
	const auto type = archive_entry_filetype(entry);
	return type == AE_IFREG || (type == 0 && sys::linkTarget(entry) != nullptr);
}

bool isImageMember(archive_entry *entry, const Options &options)
{
	const char *name = sys::memberName(entry);
	return name != nullptr && isFileEntry(entry) && isImageName(name, options) &&
	       !isAppleMetadata(name);
}

bool nameLost(archive_entry *entry)
{
	return sys::memberName(entry) == nullptr && isFileEntry(entry);
}

namespace {

// One return of archive_read_data below ARCHIVE_OK, taken by the ladder:
// whether it ends the member's reading. stalls counts the returns in a row
// that gave nothing.
bool givesUp(const DataReader &reader, la_ssize_t n, int &stalls, MemberRead &read)
{
	if (n == ARCHIVE_WARN || n == ARCHIVE_RETRY) {
		if (n == ARCHIVE_WARN) {
			read.warning = reader.error();
		}
		if (++stalls < Retries) {
			return false;
		}
	}
	read.reason = reader.error();
	read.result = n == ARCHIVE_FATAL || n == ARCHIVE_WARN || n == ARCHIVE_RETRY
			      ? MemberRead::Result::Fatal
			      : MemberRead::Result::Failed;
	return true;
}

// The member's bytes, from its start: into head as far as it goes, and
// through summer where there is one, to the end where it wants the whole.
void readData(const DataReader &reader, MemberRead &read, Summer *summer)
{
	std::vector<unsigned char> block(summer != nullptr ? WholeBlock : 0);
	int stalls = 0;
	while (summer != nullptr || read.reached < read.head.size()) {
		unsigned char *to =
			summer != nullptr ? block.data() : read.head.data() + read.reached;
		const std::size_t want =
			summer != nullptr ? block.size() : read.head.size() - read.reached;
		const la_ssize_t n = reader.read(to, want);
		if (n == 0) {
			return;
		}
		if (n < 0) {
			if (givesUp(reader, n, stalls, read)) {
				return;
			}
			continue;
		}
		stalls = 0;
		const auto got = static_cast<std::size_t>(n);
		if (summer != nullptr) {
			const std::size_t take = std::min(got, read.head.size() - read.reached);
			std::copy_n(block.data(), take, read.head.data() + read.reached);
			summer->add(block.data(), got);
			read.reached += take;
		} else {
			read.reached += got;
		}
	}
}

// libarchive says "ZIP bad CRC: ..." and "7-Zip bad CRC: ...".
bool namesCrc(const std::string &text)
{
	return text.find("CRC") != std::string::npos;
}

} // namespace

MemberRead readMemberData(archive *a, bool whole)
{
	DataReader reader;
	reader.read = [a](void *to, std::size_t size) { return archive_read_data(a, to, size); };
	reader.error = [a] { return archiveError(a); };
	return readMemberData(reader, whole);
}

MemberRead readMemberData(const DataReader &reader, bool whole)
{
	MemberRead read;
	if (!whole) {
		readData(reader, read, nullptr);
		return read;
	}
	Summer summer;
	readData(reader, read, &summer);
	if (read.result == MemberRead::Result::Read && namesCrc(read.warning)) {
		read.result = MemberRead::Result::Failed;
		read.reason = std::move(read.warning);
		read.warning.clear();
	}
	if (read.result != MemberRead::Result::Read) {
		if (namesCrc(read.reason)) {
			read.reason = "damaged: CRC mismatch";
		}
		return read;
	}
	read.sums = summer.sums();
	return read;
}

} // namespace scan
