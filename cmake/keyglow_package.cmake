# The Debian package (make package: keyglow_VERSION_ARCH.deb in build/default): everything the
# install rules install, under /usr. dpkg-shlibdeps finds the runtime dependencies of the
# program and the libraries; the package's own libraries are found beside them in the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyglow)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "key-lighting plug-in agent, its host framework and the keyglow-host program")
set(CPACK_PACKAGE_DESCRIPTION "keyglow lights the keys of a keyed instrument from MIDI. The package holds \
the plug-in libplg_keyglow, the host framework (libkucross, libkuw), the embedded host runtime (libkhost), \
their headers, CMake and pkg-config files, and the keyglow-host program.")
set(CPACK_PACKAGE_CONTACT "keyglow developers <keyglow@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The program and the shared libraries go in stripped (the runtime archive keeps its debug
# information).
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build is packaged for its target: cpack would ask dpkg for this machine's. (dpkg-shlibdeps
# finds the libraries of the binaries' own architecture, installed through multiarch.)
if(CMAKE_CROSSCOMPILING)
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE KEYGLOW_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY
                  ERROR_QUIET)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KEYGLOW_DEB_ARCH})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so that packages built against the libraries depend on this one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

include(CPack)
