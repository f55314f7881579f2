# The wine prefix that the tests run in (cmake/mingw-i686.cmake), made or
# brought up to date here, at configure time, before anything runs wine.
# Two wine processes started at once in a prefix that does not exist yet
# race to make it, and the loser fails ("could not load kernel32.dll"):
# the build's test discovery starts several at once.  wineboot makes the
# prefix; the program run after it starts only once the prefix is ready,
# so that configure returns with the prefix whole and its server gone.
# wine writes .update-timestamp once a prefix is made, and a prefix that
# has it is left to wine (starting wine here would cost seconds at every
# configure).
if(NOT VTL_WINE OR EXISTS ${VTL_WINEPREFIX}/.update-timestamp)
  return()
endif()
get_filename_component(vtl_wine_folder ${VTL_WINE} DIRECTORY)
find_program(VTL_WINEBOOT wineboot HINTS ${vtl_wine_folder})
if(NOT VTL_WINEBOOT)
  message(FATAL_ERROR "wineboot, which makes the tests' wine prefix, was not found beside ${VTL_WINE}")
endif()
file(MAKE_DIRECTORY ${VTL_WINEPREFIX})
message(STATUS "Making the wine prefix ${VTL_WINEPREFIX}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${VTL_WINEPREFIX} WINEDEBUG=-all ${VTL_WINEBOOT} --init
  RESULT_VARIABLE vtl_wineboot_result OUTPUT_QUIET ERROR_QUIET INPUT_FILE /dev/null)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${VTL_WINEPREFIX} WINEDEBUG=-all ${VTL_WINE} cmd /c exit
  RESULT_VARIABLE vtl_wine_result OUTPUT_QUIET ERROR_QUIET INPUT_FILE /dev/null)
# Then the server that made the prefix is waited for until it has ended,
# so that no test meets it on its way out (a client of a server that is
# exiting fails with "recvmsg: Connection reset by peer").  A prefix that
# is being made has no server of anyone else's; the timeout is a guard.
if(VTL_WINESERVER)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${VTL_WINEPREFIX} ${VTL_WINESERVER} -w
    TIMEOUT 120 OUTPUT_QUIET ERROR_QUIET INPUT_FILE /dev/null)
endif()
if(NOT vtl_wineboot_result EQUAL 0 OR NOT vtl_wine_result EQUAL 0)
  message(FATAL_ERROR "the wine prefix ${VTL_WINEPREFIX} could not be made "
                      "(wineboot: ${vtl_wineboot_result}, a first program: ${vtl_wine_result})")
endif()
