# Install rules, the CMake package (logvaneConfig.cmake with the imported
# targets logvane::plugin, logvane::host and logvane::logvane) and logvane.pc.
include(CMakePackageConfigHelpers)

set(LOGVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/logvane)

install(DIRECTORY ${LGV_INCLUDE}/logvane ${LGV_INCLUDE}/tessel
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")

install(TARGETS logvane_plugin tessel_host logvane_embed EXPORT logvaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT logvaneTargets NAMESPACE logvane:: DESTINATION ${LOGVANE_CMAKE_DIR} COMPONENT development)

# The plug-in for dlopen: a module, not linked against, so it has no soname
# version and is not exported as a target; the package names its path.
install(TARGETS logvane LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/logvaneConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/logvaneConfig.cmake
  INSTALL_DESTINATION ${LOGVANE_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/logvaneConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/logvaneConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/logvaneConfigVersion.cmake
  DESTINATION ${LOGVANE_CMAKE_DIR} COMPONENT development)

# logvane.pc gives what logvane::logvane gives (the archives are static, so
# their own needs stand in Libs, not Libs.private).
file(RELATIVE_PATH LGV_PC_UP ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" LGV_PC_UP "${LGV_PC_UP}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(LGV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(LGV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(LGV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(LGV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(LGV_PC_DL "")
if(CMAKE_DL_LIBS)
  set(LGV_PC_DL "-l${CMAKE_DL_LIBS}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/logvane.pc.in ${CMAKE_CURRENT_BINARY_DIR}/logvane.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/logvane.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TARGET logvane_cli)
  install(TARGETS logvane_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/man/logvane.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/completion/logvane.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME logvane COMPONENT runtime)
endif()

# An example unit for a recorder that streams records into a report folder.
install(FILES ${PROJECT_SOURCE_DIR}/examples/systemd/logvane-recorder.service
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/logvane/examples COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/logvane/examples COMPONENT development
  FILES_MATCHING PATTERN "*.cpp" PATTERN "CMakeLists.txt" PATTERN "systemd" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/logvane COMPONENT runtime)

# The services: the watcher and the shipper, hardened (contrib/README.md,
# installed as contrib.md), with example configuration files for
# /etc/logvane. The units go where packages put theirs (/usr/lib/systemd).
install(FILES ${PROJECT_SOURCE_DIR}/contrib/logvane-watch.service ${PROJECT_SOURCE_DIR}/contrib/logvane-ship.service
  DESTINATION lib/systemd/system COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/watch.conf.example ${PROJECT_SOURCE_DIR}/contrib/ship.conf.example
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/logvane/examples COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/README.md
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/logvane RENAME contrib.md COMPONENT runtime)
# Every page of docs/, which the units' Documentation= and the pages
# themselves name.
file(GLOB LGV_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${LGV_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/logvane COMPONENT runtime)
