# 32-bit or big-endian Linux, built with m68k-linux-gnu-g++: see linux-cross.cmake.
# 32-bit big-endian Motorola 68k, the Atari ST's processor family, run under qemu-m68k.
set(KOLDERN_TRIPLE m68k-linux-gnu)
set(KOLDERN_PROCESSOR m68k)
set(KOLDERN_QEMU qemu-m68k-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
