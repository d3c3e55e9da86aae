# The integrity monitor's radio environment: snapshots in an HMAC chain, adapter checks, monitoring.
ovaro_module_sources(ENVIRONMENT_SOURCES environment)
target_sources(ovaro_core PRIVATE ${ENVIRONMENT_SOURCES})
# GLib's full Unicode case mapping for the BSSID hash.
target_link_libraries(ovaro_core PRIVATE PkgConfig::OVARO_GLIB)

if(OVARO_BUILD_TESTS)
  ovaro_test_sources(ENVIRONMENT_TESTS environment)
  ovaro_gtest(environment_test LABEL unit SOURCES ${ENVIRONMENT_TESTS} LIBS ovaro_core ovaro_platform_fake)
endif()
