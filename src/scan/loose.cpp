// A loose image: its head, and under --verify its sums.
#include "head.h"
#include "judging.h"
#include "sums.h"
#include "system.h"

#include <cstring>
#include <vector>

namespace scan {
namespace {

// Reads into head from byte from up to byte 32, stopping at the end of the
// input or a read that fails. A file is read at its own offsets, however
// few bytes a read returns (a short read before its end is not its end);
// anything else from where it stands. Returns how far into head the input
// went, and sets error where a read failed.
std::size_t readHead(int fd, bool positioned, std::size_t from, Head &head, int &error)
{
	std::size_t reached = from;
	while (reached < head.size()) {
		const std::size_t want = head.size() - reached;
		std::size_t n = 0;
		error = positioned ? sys::readAt(fd, head.data() + reached, want, reached, n)
				   : sys::readStream(fd, head.data() + reached, want, n);
		if (error != 0 || n == 0) {
			break;
		}
		reached += n;
	}
	return reached;
}

// Under --verify, a loose image read whole from its start, for its sums.
bool sumFile(int fd, Sums &sums, int &error)
{
	Summer summer;
	std::vector<unsigned char> block(WholeBlock);
	for (std::uint64_t at = 0;;) {
		// A file of any size: a request to stop ends its reading.
		if (stopping()) {
			error = EINTR;
			return false;
		}
		std::size_t n = 0;
		error = sys::readAt(fd, block.data(), block.size(), at, n);
		if (error != 0) {
			return false;
		}
		if (n == 0) {
			break;
		}
		summer.add(block.data(), n);
		at += n;
	}
	sums = summer.sums();
	return true;
}

} // namespace

// A file or a block device from byte 16; a FIFO or a character device
// named on the command line through its first 32 bytes, as romtell reads
// it: input that ends or fails before then has ended.
void judgeLoose(Task &task, const Options &options, int fd)
{
	Head head{};
	int error = 0;
	const bool positioned = task.kind == Kind::Image;
	const std::size_t reached =
		readHead(fd, positioned, positioned ? romtell::HeaderOffset : 0, head, error);
	if (error == 0 && options.verify && positioned) {
		sumFile(fd, task.sums, error);
	}
	if (error != 0) {
		task.outcome = Outcome::Failed;
		task.reason = std::strerror(error);
		return;
	}
	task.outcome = verdict(head, reached);
}

} // namespace scan
