# 32-bit Windows, built with i686-w64-mingw32-g++-posix: see mingw-w64-cross.cmake.
set(KOLDERN_TRIPLE i686-w64-mingw32)
set(KOLDERN_PROCESSOR i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-cross.cmake)
