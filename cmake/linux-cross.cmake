# Cross-build for Linux on another processor with Debian's cross compilers
# (g++-TRIPLE), included by the one-line toolchain files beside this one:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
# They set KOLDERN_TRIPLE, KOLDERN_PROCESSOR and, for a processor this
# machine cannot run, KOLDERN_QEMU: the tests then run the programs under
# that qemu-user emulator (Debian: qemu-user-static).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KOLDERN_PROCESSOR})
set(CMAKE_C_COMPILER ${KOLDERN_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KOLDERN_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KOLDERN_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Self-contained programs by default: they run on the target without its
# libraries and here without the target's loader, which an i686 program run
# natively would look for in /lib. No library can be preloaded into them, so
# the fault tests that need one skip. With -DKOLDERN_STATIC=OFF the programs
# use the target's shared libraries, which qemu-user finds under /usr/TRIPLE
# (its -L), and those tests run too.
if(NOT DEFINED KOLDERN_STATIC OR KOLDERN_STATIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
endif()
if(KOLDERN_QEMU)
  find_program(KOLDERN_QEMU_PROGRAM ${KOLDERN_QEMU})
  if(KOLDERN_QEMU_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KOLDERN_QEMU_PROGRAM} -L /usr/${KOLDERN_TRIPLE})
  else()
    message(WARNING "${KOLDERN_QEMU} not found: the tests cannot run (Debian: apt-get install qemu-user-static)")
  endif()
endif()
