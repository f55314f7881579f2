# What an installation holds, in the GNUInstallDirs places: the programs
# (lumo71, and the inspection tool when it is built), the engine's two
# shared libraries with vtl.h, the README and the file-format document, and
# the files through which CMake (find_package(vtl): vtl::vtl, vtl::platform)
# and pkg-config (vtl.pc) users link the engine.  The tree is relocatable:
# every path inside it is relative to where it was unpacked.
include(CMakePackageConfigHelpers)

set(VTL_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vtl)

set(vtl_programs lumo71)
if(TARGET vtl_tool)
  list(APPEND vtl_programs vtl_tool)
endif()

if(NOT WIN32)
  # The programs in bin find the engine's libraries in lib from wherever the
  # tree stands; on Windows the DLLs lie beside them in bin.
  file(RELATIVE_PATH vtl_lib_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${vtl_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${vtl_lib_from_bin}")
endif()
install(TARGETS ${vtl_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The DLLs are runtime files and go to bin; their import libraries to lib.
install(TARGETS vtl vtl_platform
        EXPORT vtl-targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/include/vtl.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/engine/FORMAT.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence travels with every installed tree and so with every archive.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/engine/DICTIONARY.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The CMake package.
install(EXPORT vtl-targets NAMESPACE vtl:: DESTINATION ${VTL_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vtl-config.cmake.in
                              ${PROJECT_BINARY_DIR}/package/vtl-config.cmake
                              INSTALL_DESTINATION ${VTL_PACKAGE_DIR})
# A new major version is a new C interface; a 32-bit build does not serve a
# 64-bit consumer or the other way round.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/vtl-config-version.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/vtl-config.cmake
              ${PROJECT_BINARY_DIR}/package/vtl-config-version.cmake
        DESTINATION ${VTL_PACKAGE_DIR})

# The pkg-config file finds the tree from its own place, ${pcfiledir}.
file(RELATIVE_PATH VTL_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VTL_PC_PREFIX "${VTL_PC_PREFIX}")
file(RELATIVE_PATH VTL_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH VTL_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/vtl.pc.in ${PROJECT_BINARY_DIR}/package/vtl.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/vtl.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
