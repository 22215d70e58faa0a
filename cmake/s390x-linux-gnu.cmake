# 32-bit or big-endian Linux, built with s390x-linux-gnu-g++: see linux-cross.cmake.
# 64-bit big-endian (IBM Z), run under qemu-s390x.
set(KOLDERN_TRIPLE s390x-linux-gnu)
set(KOLDERN_PROCESSOR s390x)
set(KOLDERN_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
