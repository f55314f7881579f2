# The wine prefix that the tests run in (cmake/mingw-i686.cmake), made here,
# at configure time, before anything runs wine, and its server started to
# outlast the pauses between tests.
#
# Two wine processes started at once in a prefix that does not exist yet
# race to make it, and the loser fails ("could not load kernel32.dll"):
# the build's test discovery starts several at once.  So wineboot makes a
# missing prefix, a first program runs once it is ready, and the server
# that made it is waited for until it has ended.  wine writes
# .update-timestamp once a prefix is made; a prefix that has it is left to
# wine.
#
# A server ends three seconds after its last client, and a program that
# starts while it is ending fails ("recvmsg: Connection reset by peer");
# between tests there are such pauses.  So, when none runs, a server is
# started that stays up five minutes past its last client, and a first
# program started with it, which starts wine's own services: they live as
# long as the server, and started here they hold none of the streams that
# the build and ctest read (which would wait for them to close).  A server
# that runs already (CI's, persistent) is left as it is.
if(NOT VTL_WINE)
  return()
endif()

# Runs a wine command with its streams on /dev/null, as the processes it
# leaves behind keep them; the result in `result`.
function(vtl_run_wine result)
  string(REPLACE ";" " " command "${ARGN}")
  execute_process(
    COMMAND sh -c "${command} </dev/null >/dev/null 2>&1"
    RESULT_VARIABLE status TIMEOUT 300)
  set(${result} ${status} PARENT_SCOPE)
endfunction()

set(vtl_wine_env "WINEPREFIX='${VTL_WINEPREFIX}' WINEDEBUG=-all")
if(NOT EXISTS ${VTL_WINEPREFIX}/.update-timestamp)
  get_filename_component(vtl_wine_folder ${VTL_WINE} DIRECTORY)
  find_program(VTL_WINEBOOT wineboot HINTS ${vtl_wine_folder})
  if(NOT VTL_WINEBOOT)
    message(FATAL_ERROR "wineboot, which makes the tests' wine prefix, was not found beside ${VTL_WINE}")
  endif()
  file(MAKE_DIRECTORY ${VTL_WINEPREFIX})
  message(STATUS "Making the wine prefix ${VTL_WINEPREFIX}")
  vtl_run_wine(vtl_wineboot_result env ${vtl_wine_env} '${VTL_WINEBOOT}' --init)
  vtl_run_wine(vtl_wine_result env ${vtl_wine_env} '${VTL_WINE}' cmd /c exit)
  vtl_run_wine(vtl_wait_result env ${vtl_wine_env} '${VTL_WINESERVER}' -w)
  if(NOT vtl_wineboot_result EQUAL 0 OR NOT vtl_wine_result EQUAL 0)
    message(FATAL_ERROR "the wine prefix ${VTL_WINEPREFIX} could not be made "
                        "(wineboot: ${vtl_wineboot_result}, a first program: ${vtl_wine_result})")
  endif()
endif()

# 0 when this started the server, 2 when one runs already.
vtl_run_wine(vtl_server_result env ${vtl_wine_env} '${VTL_WINESERVER}' -p300)
if(vtl_server_result EQUAL 0)
  vtl_run_wine(vtl_wine_result env ${vtl_wine_env} '${VTL_WINE}' cmd /c exit)
endif()
