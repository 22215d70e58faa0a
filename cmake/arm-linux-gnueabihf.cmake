# 32-bit or big-endian Linux, built with arm-linux-gnueabihf-g++: see linux-cross.cmake.
# 32-bit ARM with hardware floating point (Debian armhf), run under qemu-arm.
set(KOLDERN_TRIPLE arm-linux-gnueabihf)
set(KOLDERN_PROCESSOR armv7)
set(KOLDERN_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
