# Packages from the release build: cpack -G TGZ or -G DEB in build/release,
# cpack -G ZIP in build/windows.
set(ROMTELL_MAINTAINER "romtell developers <romtell@example.org>"
	CACHE STRING "Maintainer named in the packages")
set(ROMTELL_HOMEPAGE "${PROJECT_HOMEPAGE_URL}" CACHE STRING "Homepage named in the packages")

set(CPACK_PACKAGE_NAME romtell)
set(CPACK_PACKAGE_VENDOR "romtell developers")
set(CPACK_PACKAGE_CONTACT "${ROMTELL_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${ROMTELL_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Wrapped by hand: Debian's control file shows each line as it stands.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
	"romtell reads bytes 16 to 31 of a Game Boy ROM image and tells whether"
	"they hold the header signature that GBDK, the C development kit for the"
	"Game Boy, puts there. It prints one aligned line per image and exits 0"
	"for GBDK, 1 for anything else and 2 on failure, so that scripts can sort"
	"whole collections. It reads nothing else, never writes the image and"
	"costs no more than starting a process.")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "romtell-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

if(WIN32)
	set(CPACK_GENERATOR ZIP)
else()
	set(CPACK_GENERATOR "TGZ;DEB")
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ROMTELL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ROMTELL_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static build needs nothing at run time; a dynamic one lists its libraries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
