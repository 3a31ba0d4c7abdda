# Packages: TGZ from the release build, DEB from the deb build, ZIP from the
# windows build (the package presets of the same names choose them).
set(CPACK_PACKAGE_NAME romtell)
set(CPACK_PACKAGE_VENDOR "the romtell developers")
set(CPACK_PACKAGE_CONTACT "${ROMTELL_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Wrapped by hand: Debian's control file shows each line as it stands.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
	"romtell reads bytes 16 to 31 of a Game Boy ROM image and tells whether"
	"they hold the header signature that GBDK, the C development kit for the"
	"Game Boy, puts there. It prints one aligned line per image and exits 0"
	"for GBDK, 1 for anything else and 2 on failure. It reads nothing else,"
	"never writes the image and costs no more than starting a process.")
if(ROMTELL_SCAN)
	string(APPEND CPACK_PACKAGE_DESCRIPTION "\n"
		"romtell-scan applies the same test to whole collections in one"
		"\nprocess: folders, zip, 7z and tar archives, with plain, NUL-separated"
		"\nor JSON output, and sorts the images into GBDK and ASM folders"
		"\nwithout ever replacing a file.")
endif()
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The .deb's programs are stripped once, as they are built, as dh_strip
# does it (src/CMakeLists.txt); CPack strips the others as it packs them.
if(NOT ROMTELL_DEB)
	set(CPACK_STRIP_FILES ON)
endif()
# Modes fixed, not taken from the umask of whoever packages.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/scripts/RepackTgzDebZip.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/scripts/RepackTgzDebZip.cmake)
set(CPACK_ROMTELL_AR ${CMAKE_AR})
# gzip packs the TGZ again and compresses the source archive.
find_program(ROMTELL_GZIP gzip)
# Named by the processor, unless the toolchain names the kind of system
# instead (armhf: 32-bit Arm with hard float).
if(NOT ROMTELL_PACKAGE_ARCH)
	set(ROMTELL_PACKAGE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME "romtell-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${ROMTELL_PACKAGE_ARCH}")

# cpack runs long after configuring: hand it the build's date, so that the
# file times in every package are that date.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "@ROMTELL_SOURCE_DATE_EPOCH@" STREQUAL "")
	set(ENV{SOURCE_DATE_EPOCH} "@ROMTELL_SOURCE_DATE_EPOCH@")
endif()
]])

if(WIN32)
	set(CPACK_GENERATOR ZIP)
	# The executable and its documents side by side at the top of the ZIP.
	set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
	# cmake/scripts/RepackTgzDebZip.cmake packs the ZIP again with Info-ZIP's zip and
	# GNU touch, without the builder's uid and gid.
	find_program(ROMTELL_ZIP zip)
	find_program(ROMTELL_TOUCH touch)
	set(CPACK_ROMTELL_ZIP ${ROMTELL_ZIP})
	set(CPACK_ROMTELL_TOUCH ${ROMTELL_TOUCH})
else()
	# cmake/scripts/RepackTgzDebZip.cmake packs the TGZ again with GNU tar and gzip,
	# owned by 0:0 whoever built it, and the .deb's control.tar.gz.
	find_program(ROMTELL_TAR NAMES gtar tar)
	set(CPACK_ROMTELL_TAR ${ROMTELL_TAR})
	set(CPACK_ROMTELL_GZIP ${ROMTELL_GZIP})
	if(ROMTELL_DEB)
		# dpkg-shlibdeps computes Depends:, so the .deb needs a Debian system.
		find_program(ROMTELL_DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
		set(CPACK_GENERATOR DEB)
	else()
		set(CPACK_GENERATOR TGZ)
	endif()
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ROMTELL_MAINTAINER}")
if(ROMTELL_HOMEPAGE)
	set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ROMTELL_HOMEPAGE}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

# The source archive, romtell-VERSION.tar.gz, of the commit checked out:
# the source that the static TGZ's notice points to, since the LGPL wants
# it to go with a binary that holds the GNU C library (the source preset
# builds it into build/packages, beside the TGZ).
set(ROMTELL_SOURCE_ARCHIVE_DIR ${PROJECT_BINARY_DIR}
	CACHE PATH "Where the romtell_source target writes romtell-${PROJECT_VERSION}.tar.gz")
set(ROMTELL_SOURCE_ARCHIVE romtell-${PROJECT_VERSION}.tar.gz)
find_package(Git QUIET)
add_custom_target(romtell_source
	COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
		-DOUT=${ROMTELL_SOURCE_ARCHIVE_DIR}/${ROMTELL_SOURCE_ARCHIVE} -DGIT=${GIT_EXECUTABLE}
		-DGZIP=${ROMTELL_GZIP} -P ${PROJECT_SOURCE_DIR}/cmake/scripts/SourceArchive.cmake
	COMMENT "The source archive ${ROMTELL_SOURCE_ARCHIVE}"
	VERBATIM)
