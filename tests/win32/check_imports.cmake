# Checks that every program and DLL in BIN_DIR imports only Windows' own
# DLLs and the project's DLLs beside it.  A missing DLL makes wine end the
# program with status 53 and, under WINEDEBUG=-all, no message at all, so a
# runtime DLL of the compiler (libgcc, libstdc++, winpthread) that slipped
# into an import table would pass every local build and fail on a clean
# machine.
#
#   cmake -DOBJDUMP=<objdump> -DBIN_DIR=<folder> -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls
    kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll shell32.dll ole32.dll ws2_32.dll
    bcrypt.dll)

file(GLOB binaries ${BIN_DIR}/*.exe ${BIN_DIR}/*.dll)
if(NOT binaries)
  message(FATAL_ERROR "no programs or DLLs in ${BIN_DIR}")
endif()
set(failures "")
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    string(APPEND failures "\n  ${binary}: objdump failed")
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" lower)
    if(lower IN_LIST system_dlls OR lower MATCHES "^api-ms-win-")
      continue()
    endif()
    # One of the project's own: it must be built beside the importer.
    if(NOT lower MATCHES "^lib(gcc|stdc|winpthread)" AND EXISTS ${BIN_DIR}/${dll})
      continue()
    endif()
    get_filename_component(name ${binary} NAME)
    string(APPEND failures "\n  ${name} imports ${dll}")
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "imports that a clean Windows machine lacks:${failures}")
endif()
list(LENGTH binaries count)
message(STATUS "${count} programs and DLLs import only system DLLs and each other")
