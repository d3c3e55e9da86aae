# Exam lockdown and computer readiness. Included at the end of src/CMakeLists.txt.
ovaro_folder_library(ovaro_lockdown lockdown LINKS ovaro_platform)
ovaro_folder_library(ovaro_readiness readiness LINKS ovaro_integrity ovaro_screencapture)

find_package(X11 REQUIRED)
target_link_libraries(ovaro_platform_linux PUBLIC X11::X11)

if(OVARO_BUILD_TESTS)
  ovaro_test_sources(LOCKDOWN_TESTS lockdown readiness)
  ovaro_gtest(lockdown_test LABEL unit SOURCES ${LOCKDOWN_TESTS} LIBS ovaro_core ovaro_platform_fake)

  # The lockdown in a real window, under a private Xvfb with a window manager the test runs itself.
  add_executable(lockdown_gui_test ${PROJECT_SOURCE_DIR}/tests/gui/lockdown_gui_test.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/gui/test_desktop.cpp
                                   ${PROJECT_SOURCE_DIR}/tests/gui/exam_page_app.cpp)
  ovaro_test_code(lockdown_gui_test)
  target_link_libraries(lockdown_gui_test PRIVATE ovaro_core ovaro_platform_linux X11::Xtst GTest::gtest GTest::gtest_main)
  gtest_discover_tests(lockdown_gui_test PROPERTIES LABELS gui DISCOVERY_TIMEOUT 60)

  # The same window manager for the window tests written in Python (tests/gui/harness.py).
  add_executable(test-window-manager ${PROJECT_SOURCE_DIR}/tests/gui/test_window_manager.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/gui/test_desktop.cpp)
  target_link_libraries(test-window-manager PRIVATE X11::X11 X11::Xtst Threads::Threads)
endif()
