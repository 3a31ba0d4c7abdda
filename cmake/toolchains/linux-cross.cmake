# Shared by the Linux cross toolchains: Debian's cross compiler for
# ROMTELL_TRIPLE, and qemu's user-mode emulator to run what it builds.
# qemu is called directly, with -L naming the target's libraries, so nothing
# is registered in binfmt_misc and the machine is left as it was found.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ROMTELL_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ROMTELL_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ROMTELL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Only the tests need qemu: a build without them (the release builds that
# the Arm archives hold) goes on without it, and tests/ says what is missing.
find_program(ROMTELL_QEMU ${ROMTELL_QEMU_NAME})
if(ROMTELL_QEMU)
	set(CMAKE_CROSSCOMPILING_EMULATOR ${ROMTELL_QEMU} -L /usr/${ROMTELL_TRIPLE})
endif()
