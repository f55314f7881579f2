# Compiles a file that includes one header, with the include path of one
# target of the build, and checks the outcome: "builds" when the compiler
# takes it, "refused" when it fails because the header is not on the path,
# "private" when the header is found and the code after it (BODY, a file)
# fails because it reaches what is private or not declared to it.
#   cmake -DCOMPILER=<c++> -DINCLUDE_DIRS=<file of the ;-list> -DSOURCE_DIR=<engine/src>
#         -DHEADER=<folder/name.h> -DEXPECT=<builds|refused|private> [-DBODY=<file>]
#         -DWORK=<folder> -P check_include.cmake
foreach(var COMPILER INCLUDE_DIRS SOURCE_DIR HEADER EXPECT WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_include.cmake: -D${var}= is missing")
  endif()
endforeach()
# The header must exist where the case says, so that a refusal is the
# include path's and not a misspelt name's.
if(NOT EXISTS ${SOURCE_DIR}/${HEADER})
  message(FATAL_ERROR "no ${SOURCE_DIR}/${HEADER}")
endif()
get_filename_component(name ${HEADER} NAME)

file(READ ${INCLUDE_DIRS} dirs)
string(STRIP "${dirs}" dirs)
set(flags)
foreach(dir IN LISTS dirs)
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})
string(MAKE_C_IDENTIFIER ${HEADER} probe)
set(body "")
if(DEFINED BODY)
  file(READ ${BODY} body)
  get_filename_component(body_name ${BODY} NAME_WE)
  string(APPEND probe "_${body_name}")
endif()
# One file per case, so that cases run at once do not meet.
set(source ${WORK}/${probe}.cpp)
file(WRITE ${source} "#include \"${name}\"\n${body}")
execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${source}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HEADER} should build here and does not:\n${output}")
  endif()
elseif(EXPECT STREQUAL "refused")
  if(result EQUAL 0)
    message(FATAL_ERROR "${HEADER} builds here, though this include path may not reach it")
  endif()
  # GCC: "name.h: No such file or directory"; clang: "'name.h' file not found".
  string(REGEX MATCH "${name}'?:? (No such file|file not found)" missing "${output}")
  if(NOT missing)
    message(FATAL_ERROR "${HEADER} failed for another reason than the include path:\n${output}")
  endif()
elseif(EXPECT STREQUAL "private")
  if(result EQUAL 0)
    message(FATAL_ERROR "${BODY} builds after ${HEADER}, though it reaches what is private")
  endif()
  # GCC: "is an inaccessible base of", "is not a member of"; clang:
  # "private base class", "no member named".
  string(REGEX MATCH "inaccessible|private|not a member|not declared|no member named" reached
         "${output}")
  if(NOT reached)
    message(FATAL_ERROR "${BODY} failed for another reason:\n${output}")
  endif()
else()
  message(FATAL_ERROR "EXPECT is builds, refused or private, not ${EXPECT}")
endif()
message(STATUS "${HEADER}: ${EXPECT}")
