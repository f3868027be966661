# Cross build for the product's processor: 32-bit big-endian MIPS (o32),
# with Debian's mips-linux-gnu cross compiler. Executables are linked
# statically so that qemu-mips runs them without a MIPS sysroot, and CTest
# runs every test executable through qemu-mips (CMAKE_CROSSCOMPILING_EMULATOR),
# so no test needs a wrapper of its own.
#
#   cmake --preset mips            (or --toolchain build-aux/cmake/toolchain-mips-linux-gnu.cmake)
#
# Needs the Debian packages g++-mips-linux-gnu and qemu-user.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(TR142_MIPS_TRIPLE mips-linux-gnu)

find_program(TR142_MIPS_CXX ${TR142_MIPS_TRIPLE}-g++)
find_program(TR142_MIPS_CC ${TR142_MIPS_TRIPLE}-gcc)
if(NOT TR142_MIPS_CXX OR NOT TR142_MIPS_CC)
  message(FATAL_ERROR "${TR142_MIPS_TRIPLE}-g++/-gcc not found: install the Debian package g++-${TR142_MIPS_TRIPLE}")
endif()
# GoogleTest's own project enables C as well, so both compilers are set.
set(CMAKE_C_COMPILER ${TR142_MIPS_CC})
set(CMAKE_CXX_COMPILER ${TR142_MIPS_CXX})

find_program(TR142_QEMU_MIPS qemu-mips)
if(NOT TR142_QEMU_MIPS)
  message(FATAL_ERROR "qemu-mips not found: install the Debian package qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TR142_QEMU_MIPS})

# Static executables: qemu-mips then needs no -L sysroot. 32-bit MIPS has no
# 64-bit atomic instructions, so the compiler may call libatomic for them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_C_STANDARD_LIBRARIES_INIT "-latomic")
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT "-latomic")

# Libraries and headers come from the cross sysroot only; programs (qemu,
# python, the build tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TR142_MIPS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
