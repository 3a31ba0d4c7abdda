#include "member_reader.h"

#include "sums.h"
#include "system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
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
		// A member read whole may be long: a request to stop ends it,
		// and the archive is not written.
		if (stopping()) {
			read.reason = std::strerror(EINTR);
			read.result = MemberRead::Result::Failed;
			return;
		}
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

namespace {

// A member's data from archive_read_data_block, the holes between and after
// its blocks given as zeros: where a block begins past what was given, and
// up to the offset that the end gives (a tar's member's size).
class Blocks {
public:
	explicit Blocks(archive *a) : a_(a)
	{
	}
	la_ssize_t read(void *to, std::size_t want)
	{
		if (pending_ != ARCHIVE_OK) {
			const int r = pending_;
			pending_ = ARCHIVE_OK;
			return r;
		}
		auto *out = static_cast<unsigned char *>(to);
		std::size_t done = 0;
		while (done < want) {
			if (left_ == 0 && next_ <= at_) {
				if (ended_) {
					break;
				}
				const int r = nextBlock();
				if (r == ARCHIVE_OK) {
					continue;
				}
				if (done == 0) {
					return r;
				}
				pending_ = r;
				break;
			}
			if (next_ > at_) {
				const std::uint64_t hole =
					std::min<std::uint64_t>(want - done, next_ - at_);
				if (holes_ + hole > HoleBytes) {
					own_ = "sparse, with more than " +
					       std::to_string(HoleBytes >> 30U) +
					       " GiB of holes: not read whole";
					if (done == 0) {
						return ARCHIVE_FAILED;
					}
					pending_ = ARCHIVE_FAILED;
					break;
				}
				std::memset(out + done, 0, static_cast<std::size_t>(hole));
				holes_ += hole;
				at_ += hole;
				done += static_cast<std::size_t>(hole);
				continue;
			}
			const std::size_t take = std::min(want - done, left_);
			std::memcpy(out + done, block_, take);
			block_ += take;
			left_ -= take;
			at_ += take;
			next_ += take;
			done += take;
		}
		return static_cast<la_ssize_t>(done);
	}
	[[nodiscard]] std::string error() const
	{
		return own_.empty() ? archiveError(a_) : own_;
	}

private:
	// ARCHIVE_OK with a block or the end in hand, or libarchive's return;
	// a warning keeps its block, to be taken at the next read.
	int nextBlock()
	{
		const void *block = nullptr;
		std::size_t size = 0;
		la_int64_t offset = 0;
		const int r = archive_read_data_block(a_, &block, &size, &offset);
		if (r == ARCHIVE_EOF) {
			ended_ = true;
			next_ = offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
			return ARCHIVE_OK;
		}
		if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
			return r;
		}
		if (offset < 0 || static_cast<std::uint64_t>(offset) < at_) {
			own_ = "sparse blocks out of order";
			return ARCHIVE_FAILED;
		}
		block_ = static_cast<const unsigned char *>(block);
		left_ = block_ != nullptr ? size : 0;
		next_ = static_cast<std::uint64_t>(offset);
		return r;
	}

	archive *a_;
	const unsigned char *block_ = nullptr;
	std::size_t left_ = 0;
	// Where the block in hand, or the end, begins; and how far the data
	// given has come.
	std::uint64_t next_ = 0;
	std::uint64_t at_ = 0;
	std::uint64_t holes_ = 0;
	bool ended_ = false;
	int pending_ = ARCHIVE_OK;
	std::string own_;
};

} // namespace

MemberRead readTarMemberData(archive *a, bool whole)
{
	if (!whole) {
		return readMemberData(a, false);
	}
	const auto blocks = std::make_shared<Blocks>(a);
	DataReader reader;
	reader.read = [blocks](void *to, std::size_t size) { return blocks->read(to, size); };
	reader.error = [blocks] { return blocks->error(); };
	return readMemberData(reader, true);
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
