# What of others' code the romtell executables carry, with the licence texts
# and notices that code asks to travel with it. A static Linux build holds
# parts of the C library and of the compiler's runtime, a Windows build
# parts of the mingw-w64 runtime; which parts depends on the toolchain and
# on what the link pulls in, so the notice is written at build time from
# the link's map (cmake/scripts/WriteNotices.cmake). A dynamic Linux build holds
# only start-up code whose licences ask for no notice, and gets none. Sets
# ROMTELL_NOTICES to the file, where there is one.
set(ROMTELL_NOTICES "")
if(NOT (WIN32 OR ROMTELL_LINKED_STATICALLY))
	return()
endif()

# The C library and its version, as the compiler's own headers state them.
set(probe ${CMAKE_CURRENT_BINARY_DIR}/notices-probe.cpp)
file(WRITE ${probe} "#include <cstdio>\n")
separate_arguments(flags NATIVE_COMMAND "${CMAKE_CXX_FLAGS}")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -E -dM ${probe}
	OUTPUT_VARIABLE macros ERROR_QUIET)
foreach(macro __GLIBC__ __GLIBC_MINOR__ __MINGW64_VERSION_MAJOR
		__MINGW64_VERSION_MINOR __MINGW64_VERSION_BUGFIX)
	string(REGEX MATCH "#define ${macro} ([0-9]+)" match "${macros}")
	set(${macro} "${CMAKE_MATCH_1}")
endforeach()
if(MINGW AND NOT __MINGW64_VERSION_MAJOR STREQUAL "")
	set(libc mingw)
elseif(NOT WIN32 AND NOT __GLIBC__ STREQUAL "")
	set(libc glibc)
else()
	message(STATUS "romtell: linked statically with a C library that this build cannot name, so it writes no THIRD-PARTY-NOTICES: "
		"see what the executable holds and write its notices before you ship it (a Linux build linked dynamically, -DROMTELL_STATIC=OFF, needs none)")
	return()
endif()

# GNU ld and lld both write the map that names every object linked in.
include(CheckLinkerFlag)
set(CMAKE_REQUIRED_QUIET ON)
check_linker_flag(CXX "-Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/probe.map" ROMTELL_LINKER_MAP)
unset(CMAKE_REQUIRED_QUIET)
if(NOT ROMTELL_LINKER_MAP)
	message(STATUS "romtell: the linker writes no link map, so the build cannot tell what the executable holds and writes no THIRD-PARTY-NOTICES: "
		"see what the executable holds and write its notices before you ship it (a Linux build linked dynamically, -DROMTELL_STATIC=OFF, needs none)")
	return()
endif()
# One map per program, PROGRAM.map; romtell-scan's where it is linked
# statically too (src/scan/CMakeLists.txt says whether it is).
set(programs romtell)
if(TARGET romtell-scan)
	get_target_property(scan_static romtell-scan ROMTELL_LINKED_STATICALLY)
	if(scan_static)
		list(APPEND programs romtell-scan)
	endif()
endif()
foreach(program IN LISTS programs)
	target_link_options(${program} PRIVATE "LINKER:-Map=${CMAKE_CURRENT_BINARY_DIR}/${program}.map")
endforeach()

set(file ${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES)
if(WIN32)
	set(suffix .exe)
	set(license LICENSE.txt)
else()
	set(suffix "")
	set(license LICENSE)
endif()
# The preset that links a new executable of this kind from the sources: the
# cross-built archives have presets of their own.
set(preset release)
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
	if(ROMTELL_PACKAGE_ARCH)
		set(preset tgz-${ROMTELL_PACKAGE_ARCH})
	else()
		set(preset tgz-${CMAKE_SYSTEM_PROCESSOR})
	endif()
endif()
list(JOIN programs "," programs_commas)
set(script ${PROJECT_SOURCE_DIR}/cmake/scripts/WriteNotices.cmake)
file(GLOB templates ${PROJECT_SOURCE_DIR}/doc/notices-*.in ${PROJECT_SOURCE_DIR}/doc/licenses/*)
add_custom_command(OUTPUT ${file}
	COMMAND ${CMAKE_COMMAND} -DMAPDIR=${CMAKE_CURRENT_BINARY_DIR} -DPROGRAMS=${programs_commas}
		-DSUFFIX=${suffix} -DOUT=${file} -DLIBC=${libc}
		-DDOC=${PROJECT_SOURCE_DIR}/doc -DLICENSE=${license}
		-DGLIBC_VERSION=${__GLIBC__}.${__GLIBC_MINOR__}
		-DMINGW_VERSION=${__MINGW64_VERSION_MAJOR}.${__MINGW64_VERSION_MINOR}.${__MINGW64_VERSION_BUGFIX}
		-DSOURCE_ARCHIVE=romtell-${PROJECT_VERSION}.tar.gz -DSOURCE_DATE=${ROMTELL_DATE}
		-DPRESET=${preset}
		-P ${script}
	DEPENDS ${programs} ${script} ${templates}
	VERBATIM)
if(NOT WIN32)
	# On Windows the CR LF copy of the notice depends on it instead.
	add_custom_target(romtell_notices ALL DEPENDS ${file})
endif()
set(ROMTELL_NOTICES ${file})
