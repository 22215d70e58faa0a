# Build for real-mode DOS (386 or later) with the host's own g++:
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos.cmake && cmake --build build-dos
# gives build-dos/koldern.com. -m16 makes 32-bit code that runs in a 16-bit
# segment (operand and address prefixes), so the tiny model of a .COM holds
# code, data and stack in one 64 KiB segment. No C library: the program's own
# runtime in dos/ starts it and calls DOS. Tests then run under DOSBox.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(KOLDERN_DOS ON)
set(CMAKE_CXX_COMPILER g++)

# -march=i386: DOSBox (and a 386) stops at the CMOV of later processors.
# Freestanding, without exceptions, unwind tables, PIC or guards, which all
# need a runtime DOS does not have; 4-byte stack alignment is all a 386 needs.
set(CMAKE_CXX_FLAGS_INIT "-m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti \
-fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-pie -fno-stack-protector \
-fno-threadsafe-statics -fno-use-cxa-atexit -mpreferred-stack-boundary=2")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -no-pie")
# Nothing links without the runtime, so the compiler check only compiles.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
