# GoogleTest built from the sources in /usr/src/googletest (the googletest
# package), for cross builds that have no GoogleTest for their target.  It
# offers the same imported names as find_package(GTest), so the test folders
# need not know which way it came.
set(VTL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${VTL_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${VTL_GOOGLETEST_SOURCE}; "
                      "install the googletest package")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
if(WIN32)
  # Win32 threads rather than winpthreads: nothing extra to link.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
endif()
set(BUILD_SHARED_LIBS OFF)

# The sources are the package's, not ours: keep our warning flags off them.
get_directory_property(vtl_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${VTL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${vtl_saved_options}")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12's false overlap warning (bug 105651), here in GoogleTest's own
  # std::string code.
  target_compile_options(gtest PRIVATE -Wno-restrict)
endif()

foreach(lib gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()
set(GTest_FOUND TRUE)
