# Cross-builds korvantx for 32-bit ARM Linux with hardware floating point (armhf: the 32-bit
# Raspberry Pi OS, on any Raspberry Pi from the 2 on) with Debian's g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
# CMakeLists.txt asks for 64-bit file sizes and times on every 32-bit Linux target.
set(KORVANTX_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
