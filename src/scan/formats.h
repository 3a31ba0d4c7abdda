// The formats and filters that romtell-scan reads: those that libarchive
// decodes itself, none that would start another program or read a file an
// archive names. The build's check that libarchive links statically calls
// this too, so that it links what the program links.
#pragma once

#include <archive.h>

inline void supportFormats(archive *a)
{
	archive_read_support_format_zip(a);
	archive_read_support_format_7zip(a);
	archive_read_support_format_rar(a);
	archive_read_support_format_rar5(a);
	archive_read_support_format_tar(a);
	archive_read_support_format_empty(a);
	archive_read_support_filter_gzip(a);
	archive_read_support_filter_bzip2(a);
	archive_read_support_filter_xz(a);
	archive_read_support_filter_lzma(a);
	archive_read_support_filter_zstd(a);
}
