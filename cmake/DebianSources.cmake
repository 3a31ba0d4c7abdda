# romtell-scan's libraries built from Debian's own source packages, with
# Debian's patches, as static libraries, for a target that lacks them:
#   romtell_debian_sources(PREFIX_VAR PACKAGE...)
# builds the packages named, in that order, into one prefix (include/,
# lib/) and sets PREFIX_VAR to it, or dies saying which step failed and
# where its log is. Where Debian has them for the target (the native build
# on Debian 12), only libarchive is built here; a cross build built with
# ROMTELL_DEBIAN_SOURCES takes them all from here.
#
# libarchive 3.7 comes from trixie (Debian 13): 3.6, Debian 12's, reads no
# 7z archive compressed with zstd; trixie's 3.7.4 has the security team's
# fixes (forky's 3.8 has more mending but no security support). The others
# are the versions of Debian 12, the release the project builds on, as its
# native build links them. Each is fetched by cmake/scripts/debian-source.sh
# from the mirror the machine's apt uses.
#
# libarchive is built with its readers and the compression libraries alone:
# no crypto library (romtell-scan never decrypts: an encrypted member is a
# failure), no libxml2 or expat (the XAR reader, which romtell-scan does
# not call), no ACL or xattr support (only a writer to disk uses them), no
# iconv (names are handed over as stored, UTF-8 and UTF-16 ones converted
# by libarchive itself), no regular expressions (only its programs use
# them), and none of its programs. nettle is built for
# --verify's SHA-1 alone: no public-key part (it would need GMP).
#
# expat reads the Logiqx XML DATs that name images. It was chosen for
# being a streaming parser (no tree of the document is built, whatever its
# size), small, fuzzed upstream, with a CMake build of its own, and doing
# no network or file access of its own: an external entity is only ever
# handed to the caller, which refuses it. Its 2.4 and later releases bound
# the amplification of entities too. It is built as the static library
# alone: no xmlwf, examples, tests, documents or pkg-config file.
#
# Each set of packages is built once for every build tree that names the
# same ROMTELL_DEPS_DIR and builds it alike (the same packages, scripts,
# toolchain file, C compiler and flags), into a folder named by a checksum
# of those, under a lock, and renamed into place only when whole: a build
# stopped halfway is built again, never used. The sources are fetched once
# whatever the target.

# Package, Debian release, the version it must begin with.
set(ROMTELL_DEBIAN_PACKAGES
	"zlib bookworm 1:1.2.13"
	"bzip2 bookworm 1.0.8"
	"xz-utils bookworm 5.4.1"
	"libzstd bookworm 1.5.4"
	"nettle bookworm 3.8.1"
	"libarchive trixie 3.7."
	"expat bookworm 2.5.0")

# What building the packages named takes that may be missing: apt-get and
# dpkg-source (dpkg-dev) to fetch them, make and m4 for bzip2's and
# nettle's own builds: romtell_debian_sources_missing(VAR PACKAGE...) sets
# VAR to what is missing, or to an empty string.
function(romtell_debian_sources_missing var)
	set(missing "")
	set(tools apt-get:apt dpkg-source:dpkg-dev)
	if(zlib IN_LIST ARGN OR bzip2 IN_LIST ARGN OR nettle IN_LIST ARGN)
		list(APPEND tools make:make)
	endif()
	if(nettle IN_LIST ARGN)
		list(APPEND tools m4:m4)
	endif()
	foreach(tool ${tools})
		string(REPLACE ":" ";" tool ${tool})
		list(GET tool 0 name)
		list(GET tool 1 package)
		string(MAKE_C_IDENTIFIER ${name} id)
		find_program(ROMTELL_TOOL_${id} ${name})
		mark_as_advanced(ROMTELL_TOOL_${id})
		if(NOT ROMTELL_TOOL_${id})
			list(APPEND missing "${name} (Debian: ${package})")
		endif()
	endforeach()
	list(JOIN missing ", " missing)
	set(${var} "${missing}" PARENT_SCOPE)
endfunction()

# A step of a build, its output kept in LOG: romtell_deps_step(STEP LOG
# COMMAND... [WORKING_DIRECTORY DIR]).
function(romtell_deps_step step log)
	execute_process(COMMAND ${ARGN} OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE failed)
	if(failed)
		message(FATAL_ERROR "romtell-scan's libraries from Debian's source packages: ${step} failed (${failed}), see ${log}")
	endif()
endfunction()

function(romtell_debian_sources prefix_var)
	enable_language(C)
	set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
	set(fetch_script ${here}/scripts/debian-source.sh)
	set(scripts ${fetch_script} ${here}/scripts/MendLibarchive.cmake ${CMAKE_CURRENT_FUNCTION_LIST_FILE})
	if(CMAKE_TOOLCHAIN_FILE)
		# The project's toolchain files include one another.
		file(GLOB toolchains ${here}/toolchains/*.cmake)
		list(APPEND scripts ${CMAKE_TOOLCHAIN_FILE} ${toolchains})
	endif()
	set(key "")
	foreach(package ${ARGN})
		set(found "")
		foreach(entry ${ROMTELL_DEBIAN_PACKAGES})
			if(entry MATCHES "^${package} ")
				set(found "${entry}")
			endif()
		endforeach()
		if(NOT found)
			message(FATAL_ERROR "romtell_debian_sources: ${package} is not one of ROMTELL_DEBIAN_PACKAGES")
		endif()
		string(APPEND key " ${found}")
	endforeach()
	foreach(script ${scripts})
		file(SHA256 ${script} sum)
		string(APPEND key " ${sum}")
	endforeach()
	set(c_flags "${CMAKE_C_FLAGS}")
	# The sanitizers' flags are the project's own code's business.
	string(REGEX REPLACE "-fsanitize[^ ]*|-fno-sanitize[^ ]*|-fno-omit-frame-pointer" "" c_flags "${c_flags}")
	string(STRIP "${c_flags}" c_flags)
	string(APPEND key " ${CMAKE_C_COMPILER} ${CMAKE_C_COMPILER_VERSION} ${c_flags}")
	string(SHA256 build_key "${key}")
	string(SUBSTRING ${build_key} 0 16 build_key)
	string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" target)
	set(work ${ROMTELL_DEPS_DIR}/${target}-${build_key})
	set(install ${work}/install)
	set(${prefix_var} ${install} PARENT_SCOPE)
	if(EXISTS ${install})
		return()
	endif()

	file(MAKE_DIRECTORY ${ROMTELL_DEPS_DIR})
	# Two builds at once (two presets, two users' runs) wait for each
	# other rather than build into the same folder; the lock goes with the
	# end of this function.
	file(LOCK ${ROMTELL_DEPS_DIR}/build.lock GUARD FUNCTION TIMEOUT 3600)
	if(EXISTS ${install})
		return()
	endif()
	message(STATUS "romtell-scan's libraries: building Debian's ${ARGN}, in ${work}")
	file(REMOVE_RECURSE ${work})
	set(partial ${work}/partial)
	file(MAKE_DIRECTORY ${partial}/include ${partial}/lib)
	cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
	# The same bytes from any folder, as the project's own objects.
	if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
		string(APPEND c_flags " -ffile-prefix-map=${work}/= -ffile-prefix-map=${ROMTELL_DEPS_DIR}/=")
	endif()
	string(STRIP "${c_flags} ${CMAKE_C_FLAGS_RELEASE}" optimised_flags)
	# A cross build's libraries find the ones built before them here.
	set(toolchain "")
	if(CMAKE_TOOLCHAIN_FILE)
		set(toolchain ${work}/toolchain.cmake)
		file(WRITE ${toolchain} "include(\"${CMAKE_TOOLCHAIN_FILE}\")\nlist(PREPEND CMAKE_FIND_ROOT_PATH \"${partial}\")\n")
		set(toolchain -DCMAKE_TOOLCHAIN_FILE=${toolchain})
	endif()
	set(cmake_build ${CMAKE_COMMAND} -DCMAKE_BUILD_TYPE=Release
		${toolchain}
		-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
		-DCMAKE_C_FLAGS=${c_flags}
		-DCMAKE_INSTALL_PREFIX=${partial}
		-DCMAKE_INSTALL_LIBDIR=lib
		-DCMAKE_PREFIX_PATH=${partial}
		-DCMAKE_POSITION_INDEPENDENT_CODE=ON
		-DBUILD_SHARED_LIBS=OFF
		-DBUILD_TESTING=OFF)
	execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine OUTPUT_VARIABLE triple
		OUTPUT_STRIP_TRAILING_WHITESPACE)

	foreach(package ${ARGN})
		foreach(entry ${ROMTELL_DEBIAN_PACKAGES})
			if(entry MATCHES "^${package} ")
				separate_arguments(entry UNIX_COMMAND "${entry}")
				list(GET entry 1 suite)
				list(GET entry 2 version_prefix)
			endif()
		endforeach()
		file(SHA256 ${fetch_script} sum)
		string(SHA256 fetch_key "${package} ${suite} ${version_prefix} ${sum}")
		string(SUBSTRING ${fetch_key} 0 16 fetch_key)
		set(fetched ${ROMTELL_DEPS_DIR}/source-${package}-${fetch_key})
		if(NOT EXISTS ${fetched}/version)
			romtell_deps_step("fetching ${package}" ${fetched}.log
				sh ${fetch_script} ${fetched} ${package} ${suite} ${version_prefix})
		endif()
		set(source ${fetched}/source)
		set(build ${work}/build-${package})
		set(log ${work}/${package})
		if(package STREQUAL "zlib")
			# Its own configure and Makefile, in a copy: its CMake
			# build renames a header in the source, shared by every
			# target, and wants a Windows resource file that Debian's
			# source leaves out.
			file(COPY ${source}/ DESTINATION ${build})
			romtell_deps_step("configuring zlib" ${log}.configure.log
				${CMAKE_COMMAND} -E env CHOST=${triple} CC=${CMAKE_C_COMPILER}
				"CFLAGS=${optimised_flags}" AR=${CMAKE_AR} RANLIB=${CMAKE_RANLIB}
				./configure --static --prefix=${partial} --libdir=${partial}/lib
				WORKING_DIRECTORY ${build})
			romtell_deps_step("building zlib" ${log}.build.log
				make -C ${build} -j${cores} libz.a)
			file(COPY ${build}/libz.a DESTINATION ${partial}/lib)
			file(COPY ${build}/zlib.h ${build}/zconf.h DESTINATION ${partial}/include)
			continue()
		elseif(package STREQUAL "xz-utils")
			romtell_deps_step("configuring xz-utils" ${log}.configure.log
				${cmake_build} -S ${source} -B ${build})
		elseif(package STREQUAL "libzstd")
			romtell_deps_step("configuring libzstd" ${log}.configure.log
				${cmake_build} -S ${source}/build/cmake -B ${build}
				-DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF
				-DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF)
		elseif(package STREQUAL "libarchive")
			# A leak that libarchive 3.8 mends and Debian's 3.7 patches do not.
			romtell_deps_step("mending libarchive" ${log}.mend.log
				${CMAKE_COMMAND} -P ${here}/scripts/MendLibarchive.cmake
				WORKING_DIRECTORY ${source})
			romtell_deps_step("configuring libarchive" ${log}.configure.log
				${cmake_build} -S ${source} -B ${build}
				-DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON
				-DENABLE_OPENSSL=OFF -DENABLE_NETTLE=OFF -DENABLE_MBEDTLS=OFF -DENABLE_CNG=OFF
				-DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF
				-DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_WIN32_XMLLITE=OFF
				-DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_LIBGCC=OFF
				-DPOSIX_REGEX_LIB=NONE
				-DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF
				-DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF
				-DENABLE_TEST=OFF -DENABLE_WERROR=OFF)
		elseif(package STREQUAL "expat")
			# Debian's source is upstream's repository: the library is
			# in its expat folder. Debian builds it with configure and
			# -DXML_GE=1, and its security patches test XML_GE and
			# XML_DTD for 1: without XML_GE the entities' accounting
			# (the billion-laughs bounds) is left out, and the CMake
			# build's header defines XML_DTD empty, which stops them.
			romtell_deps_step("configuring expat" ${log}.configure.log
				${cmake_build} -S ${source}/expat -B ${build}
				"-DCMAKE_C_FLAGS=${c_flags} -DXML_GE=1"
				-DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
				-DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
				-DEXPAT_BUILD_PKGCONFIG=OFF)
			file(READ ${build}/expat_config.h config)
			string(REGEX REPLACE "\n#define (XML_DTD|XML_NS)\n" "\n#define \\1 1\n" config "${config}")
			string(FIND "${config}" "\n#define XML_DTD 1\n" defined)
			if(defined EQUAL -1)
				message(FATAL_ERROR "romtell-scan's libraries: expat's ${build}/expat_config.h is not as expected: XML_DTD cannot be defined as 1")
			endif()
			file(WRITE ${build}/expat_config.h "${config}")
		elseif(package STREQUAL "bzip2")
			# Its own Makefile, in a copy: the source is shared by every
			# target, and make builds in place.
			file(COPY ${source}/ DESTINATION ${build})
			romtell_deps_step("building bzip2" ${log}.build.log
				make -C ${build} -j${cores} libbz2.a CC=${CMAKE_C_COMPILER} AR=${CMAKE_AR}
				RANLIB=${CMAKE_RANLIB} "CFLAGS=${optimised_flags} -D_FILE_OFFSET_BITS=64")
			file(COPY ${build}/libbz2.a DESTINATION ${partial}/lib)
			file(COPY ${build}/bzlib.h DESTINATION ${partial}/include)
			continue()
		elseif(package STREQUAL "nettle")
			file(MAKE_DIRECTORY ${build})
			romtell_deps_step("configuring nettle" ${log}.configure.log
				${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER} "CFLAGS=${optimised_flags}"
				${source}/configure --host=${triple} --prefix=${partial} --libdir=${partial}/lib
				--disable-shared --enable-static --disable-public-key --disable-assembler
				--disable-documentation --disable-openssl --disable-gcov
				WORKING_DIRECTORY ${build})
			# Debian's patches leave configure.ac newer than the
			# headers autoheader made from it, which make would make
			# again (with autoconf, which the build does not need).
			set(not_again -o stamp-h.in -o config.h.in)
			romtell_deps_step("building nettle" ${log}.build.log
				make -C ${build} -j${cores} ${not_again} libnettle.a)
			romtell_deps_step("installing nettle" ${log}.install.log
				make -C ${build} ${not_again} install-headers install-static)
			continue()
		endif()
		romtell_deps_step("building ${package}" ${log}.build.log
			${CMAKE_COMMAND} --build ${build} --parallel ${cores})
		romtell_deps_step("installing ${package}" ${log}.install.log
			${CMAKE_COMMAND} --install ${build})
	endforeach()

	# The static archives alone, that a link cannot take anything else.
	file(GLOB shared ${partial}/lib/*.so ${partial}/lib/*.so.* ${partial}/lib/*.dll.a)
	file(REMOVE_RECURSE ${partial}/bin ${partial}/share ${shared})
	# Its name last: a folder named install is a whole build.
	file(RENAME ${partial} ${install})
	file(GLOB builds ${work}/build-*)
	file(REMOVE_RECURSE ${builds})
endfunction()
