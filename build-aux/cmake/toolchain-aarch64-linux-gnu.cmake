# Cross build for 64-bit Arm (AArch64), with Debian's aarch64-linux-gnu cross
# compiler, for the programs of the AArch64 kernel guest. Executables are
# linked statically (the guest has no shared libraries), and run on the
# build machine through qemu-aarch64.
#
#   cmake --toolchain build-aux/cmake/toolchain-aarch64-linux-gnu.cmake ...
#
# Needs the Debian packages g++-aarch64-linux-gnu and qemu-user.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TR142_ARM64_TRIPLE aarch64-linux-gnu)

find_program(TR142_ARM64_CXX ${TR142_ARM64_TRIPLE}-g++)
find_program(TR142_ARM64_CC ${TR142_ARM64_TRIPLE}-gcc)
if(NOT TR142_ARM64_CXX OR NOT TR142_ARM64_CC)
  message(FATAL_ERROR "${TR142_ARM64_TRIPLE}-g++/-gcc not found: install the Debian package g++-${TR142_ARM64_TRIPLE}")
endif()
set(CMAKE_C_COMPILER ${TR142_ARM64_CC})
set(CMAKE_CXX_COMPILER ${TR142_ARM64_CXX})

find_program(TR142_QEMU_ARM64 qemu-aarch64)
if(NOT TR142_QEMU_ARM64)
  message(FATAL_ERROR "qemu-aarch64 not found: install the Debian package qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TR142_QEMU_ARM64})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Libraries and headers come from the cross sysroot only; programs from the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TR142_ARM64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
