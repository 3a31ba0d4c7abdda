# libarchive 3.7 from Debian's own source package, with Debian's patches, for
# a system whose libarchive is older: 3.6 reads no 7z archive compressed
# with zstd, as current sets are. Taken from trixie (Debian 13), whose
# 3.7.4 has the security team's fixes; forky's 3.8 has more mending but
# no security support. Fetched by cmake/scripts/debian-source.sh, from the
# mirror the machine's apt uses, and built as a static library with the
# readers alone: the compression libraries are Debian's own (zlib, bzip2,
# liblzma, zstd); no crypto library (romtell-scan never decrypts: an
# encrypted member is a failure), no libxml2 or expat (the XAR reader,
# which romtell-scan does not call), no ACL or xattr support (only a
# writer to disk uses them), no iconv (names are handed over as stored,
# UTF-8 and UTF-16 ones converted by libarchive itself), and none of its
# programs.
#
# It is built while configuring, once for every build tree that names the
# same ROMTELL_DEPS_DIR and builds it alike (the same scripts, C compiler
# and flags): the presets share build/deps, so that a clone builds it once
# whatever its presets. A build stopped halfway is built again, never used.
#
# Defines the imported target romtell_libarchive, or sets
# ROMTELL_LIBARCHIVE_MISSING to what is missing for it.
set(ROMTELL_LIBARCHIVE_MISSING "")
find_program(ROMTELL_APT_GET apt-get)
find_program(ROMTELL_DPKG_SOURCE dpkg-source)
mark_as_advanced(ROMTELL_APT_GET ROMTELL_DPKG_SOURCE)
if(NOT ROMTELL_APT_GET OR NOT ROMTELL_DPKG_SOURCE)
	set(ROMTELL_LIBARCHIVE_MISSING "libarchive 3.7 (or apt and dpkg-source, Debian: dpkg-dev, to build Debian's)")
	return()
endif()
enable_language(C)

set(suite trixie)
set(version_prefix 3.7.)
set(scripts ${PROJECT_SOURCE_DIR}/cmake/scripts/debian-source.sh
	${PROJECT_SOURCE_DIR}/cmake/scripts/MendLibarchive.cmake ${CMAKE_CURRENT_LIST_FILE})
set(key "libarchive ${suite} ${version_prefix}")
foreach(script ${scripts})
	file(SHA256 ${script} sum)
	string(APPEND key " ${sum}")
endforeach()
string(SHA256 fetch_key "${key}")
string(SUBSTRING ${fetch_key} 0 16 fetch_key)
set(fetched ${ROMTELL_DEPS_DIR}/libarchive-source-${fetch_key})

set(c_flags "${CMAKE_C_FLAGS}")
# The sanitizers' flags are the project's own code's business.
string(REGEX REPLACE "-fsanitize[^ ]*|-fno-sanitize[^ ]*|-fno-omit-frame-pointer" "" c_flags "${c_flags}")
string(STRIP "${c_flags}" c_flags)
string(APPEND key " ${CMAKE_C_COMPILER} ${CMAKE_C_COMPILER_VERSION} ${c_flags}")
string(SHA256 build_key "${key}")
string(SUBSTRING ${build_key} 0 16 build_key)
set(work ${ROMTELL_DEPS_DIR}/libarchive-${build_key})
set(install ${work}/install)
# The same bytes from any folder, as the project's own objects.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
	string(APPEND c_flags " -ffile-prefix-map=${work}/= -ffile-prefix-map=${fetched}/=")
endif()

# A step of the build, its output kept in LOG: romtell_deps_step(STEP LOG
# COMMAND... [WORKING_DIRECTORY DIR]).
function(romtell_deps_step step log)
	execute_process(COMMAND ${ARGN} OUTPUT_FILE ${log} ERROR_FILE ${log} RESULT_VARIABLE failed)
	if(failed)
		message(FATAL_ERROR "libarchive 3.7 from Debian's source package: ${step} failed (${failed}), see ${log}")
	endif()
endfunction()

if(NOT EXISTS ${install}/lib/libarchive.a)
	file(MAKE_DIRECTORY ${ROMTELL_DEPS_DIR})
	# Two builds at once (two presets, two users' runs) wait for each
	# other rather than build into the same folder; the lock goes with
	# the end of this file.
	file(LOCK ${ROMTELL_DEPS_DIR}/libarchive.lock GUARD FILE TIMEOUT 3600)
endif()
if(NOT EXISTS ${install}/lib/libarchive.a)
	message(STATUS "libarchive 3.7: building Debian's, in ${work}")
	if(NOT EXISTS ${fetched}/version)
		romtell_deps_step("fetching the source package" ${fetched}.log
			sh ${PROJECT_SOURCE_DIR}/cmake/scripts/debian-source.sh ${fetched}
			libarchive ${suite} ${version_prefix})
	endif()
	# A leak that libarchive 3.8 mends and Debian's 3.7 patches do not.
	romtell_deps_step("mending" ${work}.mend.log
		${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/MendLibarchive.cmake
		WORKING_DIRECTORY ${fetched}/source)
	file(REMOVE_RECURSE ${work})
	cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
	romtell_deps_step("configuring" ${work}.configure.log
		${CMAKE_COMMAND} -S ${fetched}/source -B ${work}/build
		-DCMAKE_BUILD_TYPE=Release
		-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
		-DCMAKE_C_FLAGS=${c_flags}
		-DCMAKE_INSTALL_PREFIX=${work}/partial
		-DCMAKE_INSTALL_LIBDIR=lib
		-DCMAKE_POSITION_INDEPENDENT_CODE=ON
		-DBUILD_SHARED_LIBS=OFF
		-DENABLE_ZLIB=ON -DENABLE_BZip2=ON -DENABLE_LZMA=ON -DENABLE_ZSTD=ON
		-DENABLE_OPENSSL=OFF -DENABLE_NETTLE=OFF -DENABLE_MBEDTLS=OFF -DENABLE_CNG=OFF
		-DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF
		-DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF
		-DENABLE_PCREPOSIX=OFF -DENABLE_PCRE2POSIX=OFF -DENABLE_LIBGCC=OFF
		-DENABLE_XATTR=OFF -DENABLE_ACL=OFF -DENABLE_ICONV=OFF
		-DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_UNZIP=OFF
		-DENABLE_TEST=OFF -DENABLE_WERROR=OFF)
	romtell_deps_step("building" ${work}.build.log
		${CMAKE_COMMAND} --build ${work}/build --parallel ${cores})
	romtell_deps_step("installing" ${work}.install.log
		${CMAKE_COMMAND} --install ${work}/build)
	# Its name last: a folder named install is a whole build.
	file(RENAME ${work}/partial ${install})
	file(REMOVE_RECURSE ${work}/build)
endif()

add_library(romtell_libarchive STATIC IMPORTED GLOBAL)
set_target_properties(romtell_libarchive PROPERTIES
	IMPORTED_LOCATION ${install}/lib/libarchive.a
	INTERFACE_INCLUDE_DIRECTORIES ${install}/include
	INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
