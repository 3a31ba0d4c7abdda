# libarchive 3.7 from Debian's own source package, with Debian's patches, for
# a system whose libarchive is older: 3.6 reads no 7z archive compressed
# with zstd, as current sets are. Taken from trixie (Debian 13), whose
# 3.7.4 has the security team's fixes; forky's 3.8 has more mending but
# no security support. Fetched once into the build tree by
# cmake/scripts/debian-source.sh, from the mirror the machine's apt uses,
# and built as a static library with the readers alone: the compression
# libraries are Debian's own (zlib, bzip2, liblzma, zstd); no crypto
# library (romtell-scan never decrypts: an encrypted member is a failure),
# no libxml2 or expat (the XAR reader, which romtell-scan does not call),
# no ACL or xattr support (only a writer to disk uses them), no iconv
# (names are handed over as stored, UTF-8 and UTF-16 ones converted by
# libarchive itself), and none of its programs.
#
# Defines the imported target romtell_libarchive, or sets
# ROMTELL_LIBARCHIVE_MISSING to what is missing for it.
include(ExternalProject)
set(ROMTELL_LIBARCHIVE_MISSING "")
find_program(ROMTELL_APT_GET apt-get)
find_program(ROMTELL_DPKG_SOURCE dpkg-source)
mark_as_advanced(ROMTELL_APT_GET ROMTELL_DPKG_SOURCE)
if(NOT ROMTELL_APT_GET OR NOT ROMTELL_DPKG_SOURCE)
	set(ROMTELL_LIBARCHIVE_MISSING "libarchive 3.7 (or apt and dpkg-source, Debian: dpkg-dev, to build Debian's)")
	return()
endif()
enable_language(C)

set(work ${PROJECT_BINARY_DIR}/libarchive)
set(install ${work}/install)
set(c_flags "${CMAKE_C_FLAGS}")
# The sanitizers' flags are the project's own code's business.
string(REGEX REPLACE "-fsanitize[^ ]*|-fno-sanitize[^ ]*|-fno-omit-frame-pointer" "" c_flags "${c_flags}")
# The same bytes from any build folder, as the project's own objects.
if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
	string(APPEND c_flags " -ffile-prefix-map=${work}/=")
endif()
ExternalProject_Add(romtell_libarchive_build
	PREFIX ${work}
	SOURCE_DIR ${work}/fetched/source
	DOWNLOAD_COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/scripts/debian-source.sh ${work}/fetched
		libarchive trixie 3.7.
	UPDATE_COMMAND ""
	# A leak that libarchive 3.8 mends and Debian's 3.7 patches do not.
	PATCH_COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/MendLibarchive.cmake
	CMAKE_ARGS
		-DCMAKE_BUILD_TYPE=Release
		-DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
		-DCMAKE_C_FLAGS=${c_flags}
		-DCMAKE_INSTALL_PREFIX=${install}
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
		-DENABLE_TEST=OFF -DENABLE_WERROR=OFF
	BUILD_BYPRODUCTS ${install}/lib/libarchive.a
	LOG_DOWNLOAD ON
	LOG_CONFIGURE ON
	LOG_BUILD ON
	LOG_INSTALL ON
	LOG_OUTPUT_ON_FAILURE ON)
file(MAKE_DIRECTORY ${install}/include)
add_library(romtell_libarchive STATIC IMPORTED GLOBAL)
set_target_properties(romtell_libarchive PROPERTIES
	IMPORTED_LOCATION ${install}/lib/libarchive.a
	INTERFACE_INCLUDE_DIRECTORIES ${install}/include
	INTERFACE_COMPILE_DEFINITIONS LIBARCHIVE_STATIC)
add_dependencies(romtell_libarchive romtell_libarchive_build)
