# Screen recording: capture, H.264 encoding into MP4 chunk files, the recording loop, screenshots.
# Included at the end of src/CMakeLists.txt, after the core, platform and test targets exist.

find_package(PkgConfig REQUIRED)
pkg_check_modules(OPENH264 REQUIRED IMPORTED_TARGET openh264)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-shm xcb-xfixes xcb-randr)

ovaro_folder_library(ovaro_video video LINKS ovaro_base PkgConfig::OPENH264 PkgConfig::TURBOJPEG)
ovaro_folder_library(ovaro_screencapture screencapture LINKS ovaro_db ovaro_service ovaro_video)
target_link_libraries(ovaro_platform_linux PUBLIC PkgConfig::XCB)

if(OVARO_BUILD_TESTS)
  ovaro_test_sources(RECORDING_TESTS video screencapture)
  ovaro_gtest(recording_test LABEL unit SOURCES ${RECORDING_TESTS}
              LIBS ovaro_core ovaro_platform_fake ovaro_platform_linux)
endif()

# Against a private Xvfb that each test starts itself.
if(OVARO_BUILD_TESTS)
  add_executable(x11_screen_test ${PROJECT_SOURCE_DIR}/tests/recording/x11_screen_test.cpp)
  ovaro_test_code(x11_screen_test)
  # The tests set up monitors and the pointer of their own server through Xlib.
  pkg_check_modules(XLIB_RANDR REQUIRED IMPORTED_TARGET x11 xrandr)
  target_link_libraries(x11_screen_test PRIVATE ovaro_screencapture ovaro_platform_linux PkgConfig::XLIB_RANDR GTest::gtest GTest::gtest_main)
  gtest_discover_tests(x11_screen_test PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)
endif()

# The 40-second recording through the headless runner, on its own Xvfb.
if(OVARO_BUILD_TESTS)
  add_executable(headless_recording_test ${PROJECT_SOURCE_DIR}/tests/recording/headless_recording_test.cpp)
  ovaro_test_code(headless_recording_test)
  target_link_libraries(headless_recording_test PRIVATE ovaro_core ovaro_platform_linux GTest::gtest GTest::gtest_main)
  target_compile_definitions(headless_recording_test PRIVATE OVARO_HEADLESS="$<TARGET_FILE:ovaro-headless>")
  add_dependencies(headless_recording_test ovaro-headless)
  # One test case, added directly: a discovered test cannot carry two labels.
  add_test(NAME headless.screen_recording COMMAND headless_recording_test)
  # COST: ctest starts it before the short cases (on a fresh clone it has no time of its own yet), so its
  # 40 s do not come at the end of the run.
  set_tests_properties(headless.screen_recording PROPERTIES LABELS "integration;gui" TIMEOUT 300 COST 60)
endif()

# The per-pixel loops of every frame: at -O3 GCC vectorises them, which makes the colour conversion
# and the frame copy several times faster than at the build's -O2.
set_source_files_properties(video/i420.cpp screencapture/capture_stream.cpp PROPERTIES COMPILE_OPTIONS -O3)
