# 32-bit or big-endian Linux, built with i686-linux-gnu-g++: see linux-cross.cmake.
# 32-bit x86: the programs run natively on an x86-64 machine.
set(KOLDERN_TRIPLE i686-linux-gnu)
set(KOLDERN_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
