# Shared by the toolchain files of the Linux cross builds (s390x-linux-gnu,
# aarch64-linux-gnu): Debian's cross compilers for VTL_CROSS_TRIPLET, the
# target's libraries from /usr/<triplet>, and the programs run under
# qemu's user mode, so that ctest and gtest_discover_tests run the tests.
# Each of those files sets VTL_CROSS_TRIPLET and CMAKE_SYSTEM_PROCESSOR,
# then includes this one.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${VTL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VTL_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VTL_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the target's dynamic loader and C library are in /usr/<triplet>.
find_program(VTL_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VTL_QEMU} -L /usr/${VTL_CROSS_TRIPLET})
