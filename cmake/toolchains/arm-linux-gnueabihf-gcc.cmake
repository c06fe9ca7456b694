# Cross build for 32-bit ARM (armv7 hard-float, Debian's armhf) with the GCC cross compiler.
# Libraries come from Debian's armhf multiarch packages (libgtest-dev:armhf,
# android-liblog-dev:armhf); CTest runs every test through qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Without -L: the armhf multiarch libc provides /lib/ld-linux-armhf.so.3, and with -L every
# child of fork() dies under qemu 7.2.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
