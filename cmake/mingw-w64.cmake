# 64-bit Windows, built with x86_64-w64-mingw32-g++-posix: see mingw-w64-cross.cmake.
set(KOLDERN_TRIPLE x86_64-w64-mingw32)
set(KOLDERN_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-cross.cmake)
