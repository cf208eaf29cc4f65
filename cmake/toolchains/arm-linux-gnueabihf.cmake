# Cross-compiles for 32-bit ARMv7 with hardware floating point (Debian's armhf,
# also Raspberry Pi OS's), using Debian's cross compiler and the multiarch
# ":armhf" development packages that scripts/install-deps installs. No sysroot:
# multiarch keeps the armhf headers and libraries under /usr/include and
# /usr/lib/arm-linux-gnueabihf beside the build machine's own.
#
# Built programs run on the build machine under qemu-arm user emulation; the
# armhf C library (package libc6:armhf) provides the dynamic loader it needs.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
find_program(CORVANE_ARM_STRIP arm-linux-gnueabihf-strip)
if(CORVANE_ARM_STRIP)
  set(CMAKE_STRIP ${CORVANE_ARM_STRIP} CACHE FILEPATH "strip for armhf")
endif()

# Debian's armhf baseline: ARMv7-A with VFPv3-D16 ("+fp"), Thumb-2, hard-float
# calling convention. Spelled out so that another cross compiler build gives the
# same code. -Wno-psabi: GCC otherwise notes at every std::vector of 64-bit
# members that GCC 7.1 changed how such arguments are passed, which concerns
# only code linked against objects built by GCC 6 or older.
#
# _TIME_BITS=64 (with _FILE_OFFSET_BITS=64, which glibc requires beside it):
# armhf's time_t is 32 bits wide by default and ends in January 2038, so a
# voucher expiring later would not convert (mktime fails). None of the C
# libraries linked here passes time_t or off_t across its interface.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -mthumb -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a+fp -mfloat-abi=hard -mthumb -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64 -Wno-psabi")

# pkg-config reads only the armhf .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Host tools (npm, node, cmake scripts) come from the build machine; libraries,
# headers and CMake package files only from the armhf multiarch directories.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

find_program(CORVANE_QEMU_ARM qemu-arm)
if(CORVANE_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CORVANE_QEMU_ARM})
endif()
