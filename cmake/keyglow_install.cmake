# Install rules: the SDK that a host outside this tree builds on, and the keyglow-host program.
#
# Under a prefix P (cmake --install build/default --prefix P):
#   P/lib            libkucross.so, libkuw.so and libplg_keyglow.so (each with its soname
#                    link), libkhost.a (the embedded host runtime)
#   P/include/keyglow  the public headers, included as in this tree: "kuw/kuw_data.h",
#                    "host/runtime/khost_manual.h", "plg_keyglow/src/keyglow.h"
#   P/lib/cmake/keyglow  keyglowConfig.cmake: keyglow::kucross, keyglow::kuw, keyglow::khost,
#                    keyglow::plg_keyglow
#   P/lib/pkgconfig  keyglow.pc (everything) and one file per library
#   P/bin            keyglow-host
# The agent core (keyglow_agent_core, simpleagent.h) is private to the plug-in and stays
# uninstalled; so does khost_futex.h, which only the runtime's sources use. The programs, the
# libraries and the CMake package are relocatable (nothing in them names P); the pkg-config
# files name P.
include(CMakePackageConfigHelpers)

set(keyglow_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/keyglow)
set(keyglow_pkgconfig_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# Installed programs find the libraries through a run path relative to themselves, so a tree
# installed under any prefix (or unpacked from the package anywhere) runs without
# LD_LIBRARY_PATH. The libraries look beside themselves: libplg_keyglow.so needs libkuw.so.
file(RELATIVE_PATH keyglow_bin_to_lib /P/${CMAKE_INSTALL_BINDIR} /P/${CMAKE_INSTALL_LIBDIR})
set_target_properties(keyglow-host PROPERTIES INSTALL_RPATH "$ORIGIN/${keyglow_bin_to_lib}")
set_target_properties(kucross kuw plg_keyglow PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kucross kuw khost plg_keyglow
        EXPORT keyglowTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS keyglow-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The public headers. Every header of the framework (kucross, kuw) is public; of the runtime,
# those a host includes; of the plug-in, its class.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/kucross ${PROJECT_SOURCE_DIR}/kuw
        DESTINATION ${KEYGLOW_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/host/runtime/khost_consumer.h
              ${PROJECT_SOURCE_DIR}/host/runtime/khost_host.h
              ${PROJECT_SOURCE_DIR}/host/runtime/khost_logger.h
              ${PROJECT_SOURCE_DIR}/host/runtime/khost_manual.h
              ${PROJECT_SOURCE_DIR}/host/runtime/khost_threaded.h
        DESTINATION ${KEYGLOW_INSTALL_INCLUDEDIR}/host/runtime)
install(FILES ${PROJECT_SOURCE_DIR}/plg_keyglow/src/keyglow.h
        DESTINATION ${KEYGLOW_INSTALL_INCLUDEDIR}/plg_keyglow/src)

# The CMake package: find_package(keyglow 0.1 CONFIG REQUIRED). While the major version is 0, a
# minor release may change the interface, so only the same major.minor matches.
install(EXPORT keyglowTargets
        NAMESPACE keyglow::
        FILE keyglowTargets.cmake
        DESTINATION ${keyglow_cmake_dir})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/keyglowConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/keyglowConfig.cmake
                              INSTALL_DESTINATION ${keyglow_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/keyglowConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/keyglowConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/keyglowConfigVersion.cmake
        DESTINATION ${keyglow_cmake_dir})

# The pkg-config files, written when they are installed with the prefix of that install (the
# one given to cmake --install, or /usr in the package). Their other values are set here: the
# prefix stays @CMAKE_INSTALL_PREFIX@ for keyglow_install_pc.cmake.
set(keyglow_pc_prefix "@CMAKE_INSTALL_PREFIX@")
set(keyglow_pc_files keyglow keyglow-kucross keyglow-kuw keyglow-khost keyglow-plg)
foreach(pc ${keyglow_pc_files})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pkgconfig/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/${pc}.pc.in @ONLY)
endforeach()
install(CODE "set(keyglow_pc_files ${keyglow_pc_files})
set(keyglow_pc_templates ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig)
set(keyglow_pc_destination ${keyglow_pkgconfig_dir})")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/keyglow_install_pc.cmake)
