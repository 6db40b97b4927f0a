# Shared by the toolchain files for Linux on another processor (aarch64-linux-gnu.cmake,
# arm-linux-gnueabihf.cmake): each sets KORVANTX_CROSS_TRIPLE and CMAKE_SYSTEM_PROCESSOR, then
# includes this. Debian's cross compilers g++-<triple> build against the libc in /usr/<triple>;
# the tests run under qemu-user through cmake/qemu-run.sh, which takes its libraries from there.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${KORVANTX_CROSS_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${KORVANTX_CROSS_TRIPLE}-gcc)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANTX_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under qemu-user (Debian package qemu-user).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/qemu-run.sh")
