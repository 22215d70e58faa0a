# Cross-build for Windows with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-ARCH-posix), included by the one-line toolchain files beside
# this one:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
# They set KOLDERN_TRIPLE and KOLDERN_PROCESSOR. Tests then run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KOLDERN_PROCESSOR})
# The posix thread model: GoogleTest needs std::mutex.
set(CMAKE_C_COMPILER ${KOLDERN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOLDERN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOLDERN_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KOLDERN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One self-contained .exe: no MinGW runtime DLLs to ship alongside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Wine runs 32-bit programs too, with its 32-bit part (Debian: wine32:i386).
find_program(KOLDERN_WINE NAMES wine wine64)
if(KOLDERN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KOLDERN_WINE})
endif()
