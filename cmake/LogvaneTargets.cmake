# The targets a host links, the same in a build tree (add_subdirectory) and
# in an installed package (find_package):
#   logvane::plugin   the plug-in linked into the program (LogvaneEntry and the engine)
#   logvane::host     our host layer and the embedding API (logvane/embed.h)
#   logvane::logvane  both: the common case
# The dlopen form of the plug-in is the shared library target "logvane".

include(GNUInstallDirs)
find_package(Threads REQUIRED)

# One archive holds every engine layer, so a host links one file whatever
# the order of the layers within it.
add_library(logvane_plugin STATIC
  $<TARGET_OBJECTS:lgv_host> $<TARGET_OBJECTS:lgv_storage> $<TARGET_OBJECTS:lgv_dictionary>
  $<TARGET_OBJECTS:lgv_events> $<TARGET_OBJECTS:lgv_survey> $<TARGET_OBJECTS:lgv_service> $<TARGET_OBJECTS:lgv_entry>)
set_target_properties(logvane_plugin PROPERTIES OUTPUT_NAME logvane_plugin EXPORT_NAME plugin LINKER_LANGUAGE CXX)
target_include_directories(logvane_plugin INTERFACE
  $<BUILD_INTERFACE:${LGV_INCLUDE}> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(logvane_plugin INTERFACE Threads::Threads)

set_target_properties(tessel_host PROPERTIES OUTPUT_NAME logvane_host EXPORT_NAME host)
target_include_directories(tessel_host INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(tessel_host PUBLIC Threads::Threads)

# The public headers need C++17; the engine itself is built as C++20.
target_compile_features(logvane_plugin INTERFACE cxx_std_17)
target_compile_features(tessel_host INTERFACE cxx_std_17)

add_library(logvane_embed INTERFACE)
set_target_properties(logvane_embed PROPERTIES EXPORT_NAME logvane)
target_link_libraries(logvane_embed INTERFACE logvane_plugin tessel_host)

add_library(logvane::plugin ALIAS logvane_plugin)
add_library(logvane::host ALIAS tessel_host)
add_library(logvane::logvane ALIAS logvane_embed)
