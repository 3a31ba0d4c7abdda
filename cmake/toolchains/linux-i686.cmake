# 32-bit x86 Linux: Debian's g++-i686-linux-gnu, run under qemu-i386-static
# (this machine's kernel may not run 32-bit programs itself).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ROMTELL_TRIPLE i686-linux-gnu)
set(ROMTELL_QEMU_NAME qemu-i386-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
