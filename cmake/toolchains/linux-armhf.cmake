# 32-bit Arm Linux, ARMv7 with hard float (Debian's armhf, what 32-bit
# Raspberry Pi systems from the Pi 2 on run): Debian's
# g++-arm-linux-gnueabihf, run under qemu-arm-static.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ROMTELL_TRIPLE arm-linux-gnueabihf)
set(ROMTELL_QEMU_NAME qemu-arm-static)
# The archives name the ABI, as Debian does: armv7l alone would not say
# that the program wants a hard-float system.
set(ROMTELL_PACKAGE_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
