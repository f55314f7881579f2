# Checks that a shared library exports exactly the functions that vtl.h
# declares for it, no more (no C++ runtime, no internal helper) and no
# fewer.  ELF libraries are read with nm -D, DLLs with objdump -p.
#
#   cmake -DHEADER=<vtl.h> -DMACRO=<VTL_API|VTL_PLATFORM_API> -DLIBRARY=<file>
#         -DNM=<nm> -DOBJDUMP=<objdump> -P check_exports.cmake
cmake_minimum_required(VERSION 3.25)

file(READ ${HEADER} header)
# A declaration names its function on the line that the macro opens.
string(REGEX MATCHALL "(^|\n)${MACRO} [^;(\n]*[ *]vtl_[a-z0-9_]+\\(" declarations "${header}")
set(declared "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "vtl_[a-z0-9_]+\\($" name "${declaration}")
  string(REPLACE "(" "" name "${name}")
  list(APPEND declared ${name})
endforeach()
if(NOT declared)
  message(FATAL_ERROR "${HEADER} declares no function with ${MACRO}")
endif()

set(exported "")
if(LIBRARY MATCHES "\\.dll$")
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
  endif()
  # The export table's name list: "[Ordinal/Name Pointer] Table", then one
  # "[ n] name" line per export, up to the next blank line.
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
  if(start GREATER_EQUAL 0)
    string(SUBSTRING "${dump}" ${start} -1 table)
    string(FIND "${table}" "\n\n" end)
    string(SUBSTRING "${table}" 0 ${end} table)
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
      string(STRIP "${name}" name)
      list(APPEND exported ${name})
    endforeach()
  endif()
else()
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} -D ${LIBRARY} failed")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${dump}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* " "" name "${line}")
    list(APPEND exported ${name})
  endforeach()
endif()

set(extra ${exported})
list(REMOVE_ITEM extra ${declared})
set(missing ${declared})
if(exported)
  list(REMOVE_ITEM missing ${exported})
endif()
get_filename_component(library_name ${LIBRARY} NAME)
if(extra OR missing)
  list(JOIN extra " " extra)
  list(JOIN missing " " missing)
  message(FATAL_ERROR "${library_name}: exports beyond vtl.h: [${extra}]; "
                      "declared but not exported: [${missing}]")
endif()
list(LENGTH declared count)
message(STATUS "${library_name} exports exactly what vtl.h declares with ${MACRO} (${count})")
