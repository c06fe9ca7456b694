# Cross build for 32-bit ARM (armv7 hard-float, Debian's armhf) with clang, Android's compiler.
# clang uses the GCC cross installation (headers, crt files, libstdc++) and links with lld.
# Libraries come from Debian's armhf multiarch packages; CTest runs every test through qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)
# lld-14 installs ld.lld-14 (the plain ld.lld comes with the separate package lld).
set(CMAKE_EXE_LINKER_FLAGS_INIT -fuse-ld=lld-14)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -fuse-ld=lld-14)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -fuse-ld=lld-14)

# Without -L: see arm-linux-gnueabihf-gcc.cmake.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
