# The GStreamer element `autovideoflip` that the pages' recorder needs (see autovideoflip.cpp): a plugin
# module, never linked into the program. It lands in "resources/gstreamer-1.0" beside each executable of the
# build tree, where the program looks for it as it does in the release tree (cmake/install.cmake installs it).
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVARO_GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-video-1.0)
add_library(autovideoflip MODULE ${CMAKE_CURRENT_LIST_DIR}/autovideoflip.cpp)
target_link_libraries(autovideoflip PRIVATE PkgConfig::OVARO_GSTREAMER)
# GStreamer finds the plugin's entry point from the file name: "libgst" + the plugin's name.
set_target_properties(autovideoflip PROPERTIES OUTPUT_NAME gstautovideoflip
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src/resources/gstreamer-1.0)
# The test program is built in tests/: its resource folder is the program's.
if(OVARO_BUILD_TESTS)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  file(CREATE_LINK ${PROJECT_BINARY_DIR}/src/resources ${PROJECT_BINARY_DIR}/tests/resources SYMBOLIC)
endif()
# Every program on the Linux platform records through the web view: building one builds the element.
add_dependencies(ovaro_platform_linux autovideoflip)
