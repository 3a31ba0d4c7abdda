# Writes THIRD-PARTY-NOTICES from the link map of romtell (GNU ld's or
# lld's -Map), so that it names what the executable holds and nothing
# else: each archive member the link pulled in and each object file it
# loaded whole is put down to the library it comes from. Run at build time
# as
#   cmake -DMAP=romtell.map -DOUT=file -DLIBC=glibc|mingw -DDOC=doc
#         -DGLIBC_VERSION=.. -DMINGW_VERSION=.. -DSOURCE_ARCHIVE=..
#         -DSOURCE_DATE=.. -DEXE=romtell -DLICENSE=LICENSE -P WriteNotices.cmake
# An object from a library that no text here describes stops the build:
# shipping a notice that leaves it out would be false.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${MAP}" lines)
set(used)
set(gcc_version "")
set(members OFF)
foreach(line IN LISTS lines)
	if(line MATCHES "^Archive member included")
		set(members ON)
	elseif(line MATCHES "^(Discarded input sections|Allocating common symbols|Memory Configuration)")
		set(members OFF)
	endif()
	set(path "")
	if(members AND line MATCHES "^([^ (]+\\.a)\\(")
		set(path "${CMAKE_MATCH_1}")
	elseif(line MATCHES "^LOAD ([^ ]+\\.o(bj)?)$")
		set(path "${CMAKE_MATCH_1}")
	endif()
	if(path STREQUAL "" OR path MATCHES "(^|/)CMakeFiles/")
		# romtell's own objects.
		continue()
	endif()
	get_filename_component(name "${path}" NAME)
	if(path MATCHES "/gcc/[^/]+/([0-9][0-9.]*)[^/]*/[^/]+$")
		set(gcc_version "${CMAKE_MATCH_1}")
	endif()
	if(name MATCHES "^(libgcc|libgcc_eh)\\.a$|^crt(begin|end)[A-Za-z]*\\.o$|^crtfastmath\\.o$")
		list(APPEND used libgcc)
	elseif(name MATCHES "^(libstdc\\+\\+|libsupc\\+\\+)\\.a$")
		list(APPEND used libstdcxx)
	elseif(name MATCHES "^(libc\\+\\+|libc\\+\\+abi|libc\\+\\+experimental)\\.a$")
		list(APPEND used libcxx)
	elseif(LIBC STREQUAL "glibc" AND name MATCHES
			"^(libc|libm|libm-[0-9.]+|libmvec|libpthread|libdl|librt)\\.a$|^[Sgr]?crt[1in]\\.o$")
		list(APPEND used glibc)
	elseif(LIBC STREQUAL "mingw" AND path MATCHES "mingw32/lib/[^/]+$"
			AND NOT name MATCHES "^lib(win)?pthread\\.a$")
		# The mingw-w64 runtime: its start-up objects, its C library parts
		# and its import libraries.
		list(APPEND used mingw)
	else()
		message(FATAL_ERROR "romtell: the link pulled in ${path}, which THIRD-PARTY-NOTICES has no text for")
	endif()
endforeach()
list(REMOVE_DUPLICATES used)

if(LIBC STREQUAL "mingw")
	set(text "Third-party code in this romtell\n================================\n\n${EXE} contains, besides romtell's own code (MIT licence; see\n${LICENSE}), parts of:\n")
else()
	set(text "Third-party code in this romtell\n================================\n\nThis romtell executable is linked statically. Besides romtell's own code\n(MIT licence; see ${LICENSE}), it contains parts of:\n")
endif()
set(GCC_VERSION "${gcc_version}")
set(texts)
set(n 0)
# Always in this order: the C library, then the C++ library, then libgcc.
foreach(part glibc mingw libcxx libstdcxx libgcc)
	if(NOT part IN_LIST used)
		continue()
	endif()
	math(EXPR n "${n} + 1")
	file(READ "${DOC}/notices-${part}.in" body)
	string(CONFIGURE "${body}" body @ONLY)
	string(APPEND text "\n${n}. ${body}")
	if(part STREQUAL "glibc")
		list(APPEND texts LGPL-2.1.txt)
	elseif(part STREQUAL "mingw")
		list(APPEND texts ZPL-2.1.txt)
	elseif(part STREQUAL "libcxx")
		list(APPEND texts Apache-2.0-LLVM-exception.txt)
	else()
		list(APPEND texts GCC-exception-3.1.txt)
	endif()
endforeach()
list(REMOVE_DUPLICATES texts)
foreach(name ${texts})
	file(READ "${DOC}/licenses/${name}" body)
	string(APPEND text "\n\n==> ${name} <==\n\n${body}")
endforeach()
file(WRITE "${OUT}" "${text}")
