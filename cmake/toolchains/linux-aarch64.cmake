# 64-bit Arm Linux: Debian's g++-aarch64-linux-gnu, run under qemu-aarch64-static.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ROMTELL_TRIPLE aarch64-linux-gnu)
set(ROMTELL_QEMU_NAME qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
