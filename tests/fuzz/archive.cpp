// One whole archive judged from memory, as an archive in a file is: every
// format and filter romtell-scan reads, with the default options and with
// --verify, which reads each image whole.
#include "scan/scan.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	scan::Options options;
	options.extensions = {".gb", ".gbc", ".sgb"};
	for (const bool verify : {false, true}) {
		options.verify = verify;
		for (const scan::Member &member : scan::judgeArchiveBytes(data, size, options)) {
			// A failure always says why.
			if (member.outcome == scan::Outcome::Failed && member.reason.empty()) {
				__builtin_trap();
			}
		}
	}
	return 0;
}
