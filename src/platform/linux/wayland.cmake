# The Wayland desktop: screen capture through the desktop portal, its PipeWire stream read with
# GStreamer's application sink. Included by src/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVARO_GST_APP REQUIRED IMPORTED_TARGET gstreamer-app-1.0)
target_link_libraries(ovaro_platform_linux PUBLIC PkgConfig::OVARO_GST_APP)

# Inside a Wayland desktop of their own (tests/wayland_session.sh, about 2 s to start). Not part of the
# default run: `ctest --preset default -C Wayland -L wayland`.
if(OVARO_BUILD_TESTS)
  add_executable(wayland_screen_test ${PROJECT_SOURCE_DIR}/tests/recording/wayland_screen_test.cpp)
  target_link_libraries(wayland_screen_test PRIVATE ovaro_core ovaro_platform_linux GTest::gtest GTest::gtest_main)
  target_include_directories(wayland_screen_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(wayland_screen_test
                             PRIVATE OVARO_PORTAL_STAND_INS="${PROJECT_SOURCE_DIR}/tests/wayland")
  add_library(shm_screencopy_shim MODULE ${PROJECT_SOURCE_DIR}/tests/wayland/shm_screencopy_shim.cpp)
  pkg_check_modules(OVARO_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
  target_link_libraries(shm_screencopy_shim PRIVATE PkgConfig::OVARO_WAYLAND_CLIENT ${CMAKE_DL_LIBS})
  add_test(NAME wayland.screen COMMAND ${PROJECT_SOURCE_DIR}/tests/wayland_session.sh $<TARGET_FILE:wayland_screen_test>
           CONFIGURATIONS Wayland)
  set_tests_properties(wayland.screen PROPERTIES LABELS wayland TIMEOUT 300 PROCESSORS 2
                       ENVIRONMENT OVARO_WAYLAND_PORTAL_SHIM=$<TARGET_FILE:shm_screencopy_shim>)
  add_dependencies(wayland_screen_test shm_screencopy_shim)
endif()
