# Cross build for 32-bit Windows with mingw-w64; tests run under wine.
#
# The -posix compilers are used because the -win32 ones lack std::mutex and
# std::thread.  The C and C++ runtimes are linked statically, so that no
# libgcc, libstdc++ or winpthread DLL has to travel beside the programs:
# an executable needs only the system's DLLs and the project's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The prefixes a user names (an unpacked Win32 archive of the engine, say)
# hold the target's files too: as roots of their own they are searched
# as they are, where ONLY would look for them under /usr/<triplet> alone.
string(REPLACE ":" ";" vtl_env_prefixes "$ENV{CMAKE_PREFIX_PATH}")
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH} ${vtl_env_prefixes})

# -static keeps winpthread out of the import table as well; the two
# -static-lib flags cover the compiler's own runtimes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# GCC 12 warns falsely about overlapping copies inside std::string's
# operator+ when it inlines it for a 32-bit target at -O2 (GCC bug 105651);
# the warning says nothing about our code there.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# ctest and gtest_discover_tests start the test programs through wine,
# in a wine prefix of the build's own (never ~/.wine) and without wine's
# own diagnostics, which are many and harmless.  cmake/wine-prefix.cmake
# makes the prefix and starts its server.
find_program(VTL_WINE wine REQUIRED)
find_program(VTL_WINESERVER wineserver REQUIRED)
set(VTL_WINEPREFIX ${CMAKE_BINARY_DIR}/wine CACHE PATH "The wine prefix that the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${VTL_WINEPREFIX}
                                  WINEDEBUG=-all ${VTL_WINE})
