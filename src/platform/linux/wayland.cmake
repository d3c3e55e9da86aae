# The Wayland desktop: screen capture through the desktop portal, its PipeWire stream read with
# GStreamer's application sink; keyboard shortcuts inhibited on the exam window's surface through the
# compositor's protocol, its client code generated from the wayland-protocols package's description.
# Included by src/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVARO_GST_APP REQUIRED IMPORTED_TARGET gstreamer-app-1.0)
pkg_check_modules(OVARO_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
target_link_libraries(ovaro_platform_linux PUBLIC PkgConfig::OVARO_GST_APP PkgConfig::OVARO_WAYLAND_CLIENT)

pkg_get_variable(OVARO_WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(OVARO_WAYLAND_SCANNER wayland-scanner wayland_scanner)
if(NOT OVARO_WAYLAND_PROTOCOLS_DIR OR NOT OVARO_WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner are needed (scripts/setup installs them)")
endif()
set(OVARO_INHIBIT_XML
    ${OVARO_WAYLAND_PROTOCOLS_DIR}/unstable/keyboard-shortcuts-inhibit/keyboard-shortcuts-inhibit-unstable-v1.xml)
set(OVARO_WAYLAND_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated/wayland)
set(OVARO_INHIBIT_HEADER ${OVARO_WAYLAND_GENERATED}/keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h)
set(OVARO_INHIBIT_CODE ${OVARO_WAYLAND_GENERATED}/keyboard-shortcuts-inhibit-unstable-v1-protocol.c)
add_custom_command(
  OUTPUT ${OVARO_INHIBIT_HEADER} ${OVARO_INHIBIT_CODE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${OVARO_WAYLAND_GENERATED}
  COMMAND ${OVARO_WAYLAND_SCANNER} client-header ${OVARO_INHIBIT_XML} ${OVARO_INHIBIT_HEADER}
  COMMAND ${OVARO_WAYLAND_SCANNER} private-code ${OVARO_INHIBIT_XML} ${OVARO_INHIBIT_CODE}
  DEPENDS ${OVARO_INHIBIT_XML}
  COMMENT "Generating the keyboard-shortcuts-inhibit client code")
target_sources(ovaro_platform_linux PRIVATE ${OVARO_INHIBIT_HEADER} ${OVARO_INHIBIT_CODE})
# A system folder: the generated protocol code is the scanner's, outside the warnings and checks of ours.
target_include_directories(ovaro_platform_linux SYSTEM PRIVATE ${OVARO_WAYLAND_GENERATED})

# Inside a Wayland desktop of their own (tests/wayland_session.sh, about 2 s to start); `-L wayland` runs
# them alone. COST: about 10 s each, started before the short cases so that they do not end the run.
if(OVARO_BUILD_TESTS)
  add_executable(wayland_screen_test ${PROJECT_SOURCE_DIR}/tests/recording/wayland_screen_test.cpp)
  ovaro_test_code(wayland_screen_test)
  target_link_libraries(wayland_screen_test PRIVATE ovaro_core ovaro_platform_linux GTest::gtest GTest::gtest_main)
  target_include_directories(wayland_screen_test PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(wayland_screen_test
                             PRIVATE OVARO_PORTAL_STAND_INS="${PROJECT_SOURCE_DIR}/tests/wayland")
  add_library(shm_screencopy_shim MODULE ${PROJECT_SOURCE_DIR}/tests/wayland/shm_screencopy_shim.cpp)
  target_link_libraries(shm_screencopy_shim PRIVATE PkgConfig::OVARO_WAYLAND_CLIENT ${CMAKE_DL_LIBS})
  add_test(NAME wayland.screen COMMAND ${PROJECT_SOURCE_DIR}/tests/wayland_session.sh $<TARGET_FILE:wayland_screen_test>)
  # With glibc's malloc checks on: one case takes two hundred screenshots in a row, each a share and a stream
  # started and ended.
  set_tests_properties(wayland.screen PROPERTIES LABELS wayland TIMEOUT 900 COST 120 PROCESSORS 2
                       ENVIRONMENT "OVARO_WAYLAND_PORTAL_SHIM=$<TARGET_FILE:shm_screencopy_shim>;${OVARO_MALLOC_CHECKS}")
  add_dependencies(wayland_screen_test shm_screencopy_shim)

  add_executable(wayland_shortcuts_test ${PROJECT_SOURCE_DIR}/tests/wayland/shortcuts_test.cpp
                                        ${PROJECT_SOURCE_DIR}/tests/gui/exam_page_app.cpp)
  ovaro_test_code(wayland_shortcuts_test)
  target_link_libraries(wayland_shortcuts_test PRIVATE ovaro_core ovaro_platform_linux ovaro_platform_fake GTest::gtest
                                                       GTest::gtest_main)
  target_include_directories(wayland_shortcuts_test PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME wayland.shortcuts COMMAND ${PROJECT_SOURCE_DIR}/tests/wayland_session.sh
                                          $<TARGET_FILE:wayland_shortcuts_test>)
  set_tests_properties(wayland.shortcuts PROPERTIES LABELS "wayland;gui" TIMEOUT 300 COST 15 PROCESSORS 2
                       ENVIRONMENT "GDK_BACKEND=wayland;${OVARO_MALLOC_CHECKS}")
endif()
