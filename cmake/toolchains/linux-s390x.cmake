# 64-bit IBM Z Linux, big-endian: Debian's g++-s390x-linux-gnu, run under
# qemu-s390x-static.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ROMTELL_TRIPLE s390x-linux-gnu)
set(ROMTELL_QEMU_NAME qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
