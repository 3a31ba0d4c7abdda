# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64)
# and runs what was built under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model: GoogleTest needs std::mutex.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wine runs the tests in a prefix of its own inside the build tree, never in
# the user's ~/.wine; Gecko and Mono are not wanted there, nor the menu
# builder, which would write launchers and file types into the user's HOME.
# WINEDEBUG keeps wine's own chatter off the standard error that the cases
# expect to be empty. wine's server keeps its socket in a folder under
# TMPDIR, named at random when run as root: that folder goes in the build
# tree too, where the tests' clean-up empties it. Without wine the build goes
# on; only the tests need it, and they say so.
find_program(ROMTELL_WINE NAMES wine wine64 PATHS /usr/lib/wine)
if(ROMTELL_WINE)
	set(ROMTELL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
	set(ROMTELL_WINETMP ${CMAKE_BINARY_DIR}/wine-tmp)
	set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${ROMTELL_WINEPREFIX}
		TMPDIR=${ROMTELL_WINETMP} WINEDEBUG=-all
		WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d ${ROMTELL_WINE})
endif()
