# What of others' code a romtell executable carries, with the licence texts
# and notices that code asks to travel with it. A static Linux build holds
# the C library and parts of GCC's runtime; a Windows build always holds
# the mingw-w64 runtime, and GCC's runtime too when linked statically. A
# dynamic Linux build holds only start-up code whose licences ask for no
# notice, and gets none. Sets ROMTELL_NOTICES to the file, where there is one.
function(romtell_write_notices kind)
	# The versions, as the compiler's own headers state them.
	set(probe ${CMAKE_CURRENT_BINARY_DIR}/notices-probe.cpp)
	file(WRITE ${probe} "#include <cstdio>\n")
	execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -dM ${probe}
		OUTPUT_VARIABLE macros ERROR_QUIET)
	foreach(macro __GLIBC__ __GLIBC_MINOR__ __MINGW64_VERSION_MAJOR
			__MINGW64_VERSION_MINOR __MINGW64_VERSION_BUGFIX)
		string(REGEX MATCH "#define ${macro} ([0-9]+)" match "${macros}")
		set(${macro} "${CMAKE_MATCH_1}")
	endforeach()
	set(ROMTELL_GLIBC_VERSION "${__GLIBC__}.${__GLIBC_MINOR__}")
	set(ROMTELL_MINGW_VERSION
		"${__MINGW64_VERSION_MAJOR}.${__MINGW64_VERSION_MINOR}.${__MINGW64_VERSION_BUGFIX}")
	set(ROMTELL_GCC_VERSION "${CMAKE_CXX_COMPILER_VERSION}")
	if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
		set(ROMTELL_GCC_VERSION "that the compiler uses")
	endif()

	file(READ ${PROJECT_SOURCE_DIR}/doc/notices-${kind}.in text)
	string(CONFIGURE "${text}" text @ONLY)
	set(texts GCC-exception-3.1.txt)
	if(kind STREQUAL "glibc")
		list(PREPEND texts LGPL-2.1.txt)
	else()
		list(PREPEND texts ZPL-2.1.txt)
	endif()
	foreach(name ${texts})
		file(READ ${PROJECT_SOURCE_DIR}/doc/licenses/${name} body)
		string(APPEND text "\n\n==> ${name} <==\n\n${body}")
	endforeach()
	set(file ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES)
	file(WRITE ${file} "${text}")
	set(ROMTELL_NOTICES ${file} PARENT_SCOPE)
endfunction()

set(ROMTELL_NOTICES "")
if(WIN32)
	romtell_write_notices(mingw)
elseif(ROMTELL_LINKED_STATICALLY)
	romtell_write_notices(glibc)
endif()
