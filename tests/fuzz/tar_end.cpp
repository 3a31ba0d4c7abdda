// The tar's end check as the archive reading makes it, from any bytes
// libarchive takes for a tar: the offsets and sizes that its headers claim,
// whatever they are, then the end.
#include "scan/tar_end.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	archive *a = archive_read_new();
	archive_read_support_format_tar(a);
	if (archive_read_open_memory(a, data, size) != ARCHIVE_OK) {
		archive_read_free(a);
		return 0;
	}
	scan::TarEnd end;
	archive_entry *entry = nullptr;
	int r = ARCHIVE_OK;
	// Bounded as the reading is: libarchive's own headers are bounded by
	// the input.
	for (int headers = 0; headers < 4096; ++headers) {
		r = archive_read_next_header(a, &entry);
		if (r < ARCHIVE_WARN || r == ARCHIVE_EOF) {
			break;
		}
		end.header(archive_filter_bytes(a, 0),
			   archive_entry_sparse_count(entry) == 0 &&
				   archive_entry_size_is_set(entry) != 0,
			   archive_entry_size(entry));
	}
	if (r == ARCHIVE_EOF) {
		static_cast<void>(end.cut(archive_filter_bytes(a, 0)));
	}
	archive_read_free(a);
	return 0;
}
