# Build for the Atari ST's TOS (GEMDOS), 68000 and later, with the bare-metal
# m68k-elf-g++ from the PATH (see CONTRIBUTING: the compiler shipped with
# the Atari tools, not Debian's m68k-linux-gnu-g++, which assumes the
# 68020's alignment):
#   cmake -S . -B build-atari -DCMAKE_TOOLCHAIN_FILE=cmake/atari.cmake && cmake --build build-atari
# gives build-atari/KOLDERN.TTP and KOLSPLIT.TTP. No C library: the
# program's own runtime in tos/ starts it and calls GEMDOS; the linked ELF
# file becomes a GEMDOS executable by tos/elf2prg.py.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR m68k)
set(KOLDERN_TOS ON)
set(CMAKE_CXX_COMPILER m68k-elf-g++)

# Freestanding 68000 code, without exceptions, RTTI, unwind tables, PIC or
# guards, which all need a runtime TOS does not have.
set(CMAKE_CXX_FLAGS_INIT "-m68000 -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables \
-fno-unwind-tables -fno-pic -fno-stack-protector -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m68000 -nostdlib -static")
# Nothing links without the runtime, so the compiler check only compiles.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
