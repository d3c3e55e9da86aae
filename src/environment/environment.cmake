# The integrity monitor's radio environment: snapshots in an HMAC chain, adapter checks, monitoring.
ovaro_folder_library(ovaro_environment environment LINKS ovaro_auth)
# GLib's full Unicode case mapping for the BSSID hash.
target_link_libraries(ovaro_environment PRIVATE PkgConfig::OVARO_GLIB)

if(OVARO_BUILD_TESTS)
  ovaro_test_sources(ENVIRONMENT_TESTS environment)
  ovaro_gtest(environment_test LABEL unit SOURCES ${ENVIRONMENT_TESTS} LIBS ovaro_core ovaro_platform_fake)
endif()

# The D-Bus clients of the radios and the commands, against scripted services on a private bus.
if(OVARO_BUILD_TESTS)
  ovaro_gtest(environment_dbus_test LABEL integration
    SOURCES ${PROJECT_SOURCE_DIR}/tests/environment/radio_dbus_test.cpp ${PROJECT_SOURCE_DIR}/tests/environment/commands_test.cpp
    LIBS ovaro_core ovaro_platform_linux ovaro_platform_fake)
  target_include_directories(environment_dbus_test PRIVATE ${PROJECT_SOURCE_DIR})
  # The scripted services' templates of our own, strict where the real services are.
  target_compile_definitions(environment_dbus_test PRIVATE
    OVARO_DBUS_TEMPLATES="${PROJECT_SOURCE_DIR}/tests/environment")
  # The clients' bus connections made and ended round after round, with glibc's malloc checks on.
  add_test(NAME environment.radio_start_stop
           COMMAND environment_dbus_test --gtest_also_run_disabled_tests --gtest_filter=DbusRadioStartStop.DISABLED_*)
  set_tests_properties(environment.radio_start_stop PROPERTIES LABELS integration TIMEOUT 600 COST 60
                       ENVIRONMENT "${OVARO_MALLOC_CHECKS}")
endif()

# A monitored attempt's snapshots sent to the local service (its target is defined after this folder).
if(OVARO_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/devservice/CMakeLists.txt)
  ovaro_gtest(environment_service_test LABEL integration
    SOURCES ${PROJECT_SOURCE_DIR}/tests/environment/service_flow_test.cpp
    LIBS ovaro_core ovaro_platform_fake ovaro_devservice)
  target_include_directories(environment_service_test PRIVATE ${PROJECT_SOURCE_DIR})
endif()
