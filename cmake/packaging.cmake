# Release archives with CPack, from the install rules: on Linux
# lumo71-<version>-Linux-<processor>.tar.gz, from the 32-bit Windows build
# lumo71-<version>-win32.zip.  Each holds one folder of the archive's name
# with the installed tree inside; `cpack` in the build folder writes the
# archive to packages/ there.
set(CPACK_PACKAGE_NAME lumo71)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lumo71, a console benchmark for the VTL embedded record engine, with the engine")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(CPACK_SYSTEM_NAME win32)
  else()
    set(CPACK_SYSTEM_NAME win64)
  endif()
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# The archives carry the licence in share/doc/Lumo71 (install.cmake); the
# generators that show a licence (installers) take it from here.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VERBATIM_VARIABLES ON)
# A source archive, should anyone ask for one, leaves out the build folders
# and the repository's own files.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES /\\.git /build/ /out/ /\\.cache/)
include(CPack)
