# CPack: `cpack -G DEB` in the build folder makes logvane_<version>_<arch>.deb
# with what `cmake --install` installs, under /usr.
set(CPACK_PACKAGE_NAME logvane)
set(CPACK_PACKAGE_VENDOR "Logvane developers")
set(CPACK_PACKAGE_CONTACT "Logvane developers <logvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "embedded report database: events and objects in plain files")
set(CPACK_PACKAGE_DESCRIPTION
  "Logvane records fixed-size events in segmented logs and named objects in dictionaries, all as plain files in one report folder. The package holds the plug-in (static and as liblogvane.so), the host layer and embedding API with their headers, CMake package and pkg-config file, and the logvane command.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
# The libraries the command and liblogvane.so load (libc, libstdc++, libfmt)
# are found by dpkg-shlibdeps when it is there.
find_program(LGV_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(LGV_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
