# Mends in libarchive 3.7's source what romtell-scan meets and Debian's
# patches leave as it is, the way libarchive 3.8 mended it; run in the
# source tree as
#   cmake -P MendLibarchive.cmake
# Each mend is made once: a tree that has it is left alone.
#
# The 7z reader makes a zstd decoder for each folder it decodes and frees
# the one before, but not the last: each 7z archive compressed with zstd
# lost its last decoder (96 KB, and the window of its last frame) until the
# program ended.
cmake_minimum_required(VERSION 3.25)
set(file libarchive/archive_read_support_format_7zip.c)
file(READ ${file} text)
set(mend "#if HAVE_ZSTD_H && HAVE_LIBZSTD\n\tif (zip->zstdstream_valid) {\n\t\tZSTD_freeDStream(zip->zstd_dstream);\n\t\tzip->zstdstream_valid = 0;\n\t}\n#endif\n")
string(FIND "${text}" "${mend}" done)
if(done EQUAL -1)
	# The end of free_decompression(), the one place where the PPMd
	# context is freed at the top level of a function.
	set(at "\n\tif (zip->ppmd7_valid) {\n\t\t__archive_ppmd7_functions.Ppmd7_Free(\n\t\t\t&zip->ppmd7_context);\n\t\tzip->ppmd7_valid = 0;\n\t}\n\treturn (r);\n}")
	string(FIND "${text}" "${at}" where)
	if(where EQUAL -1)
		message(FATAL_ERROR "MendLibarchive: ${file} is not as expected: the zstd decoder's leak cannot be mended")
	endif()
	string(REPLACE "${at}" "\n${mend}${at}" text "${text}")
	file(WRITE ${file} "${text}")
endif()
