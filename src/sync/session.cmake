# Session and synchronisation: the sign-in session and its renewal, the device fingerprint, the network
# monitor, the event stream and the rich-text assets (the HTTP client below them is src/http/).
find_package(PkgConfig REQUIRED)

# The libraries of these folders are defined in src/CMakeLists.txt.

if(OVARO_BUILD_TESTS)
  # The tests script the service's replies with a small HTTP server on 127.0.0.1 (PkgConfig::HTTPLIB, and
  # zlib for hostile replies, come from http/http.cmake).
  ovaro_test_sources(SESSION_TESTS service sync auth network sse chunk_upload)
  ovaro_gtest(session_test LABEL unit SOURCES ${SESSION_TESTS} LIBS ovaro_core ovaro_platform_fake PkgConfig::HTTPLIB ZLIB::ZLIB)

  ovaro_gtest(session_commands_test LABEL integration
    SOURCES ${PROJECT_SOURCE_DIR}/tests/session/commands_test.cpp ${PROJECT_SOURCE_DIR}/tests/session/setup_workers_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/asset_bounds_test.cpp
    LIBS ovaro_core ovaro_platform_fake PkgConfig::HTTPLIB)

  # Against the local service itself, in process (its target is defined after this folder).
  if(EXISTS ${PROJECT_SOURCE_DIR}/devservice/CMakeLists.txt)
    ovaro_gtest(session_service_test LABEL integration SOURCES ${PROJECT_SOURCE_DIR}/tests/session/devservice_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/deep_json_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/command_threads_test.cpp
      LIBS ovaro_core ovaro_platform_fake ovaro_devservice)
    ovaro_gtest(session_sync_test LABEL integration SOURCES ${PROJECT_SOURCE_DIR}/tests/session/sync_flow_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/attachment_upload_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/kept_work_flow_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/page_sign_in_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/late_writes_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/keychain_split_test.cpp
      LIBS ovaro_core ovaro_platform_fake ovaro_devservice)
    # Each case holds a reply of the service for 12 to 15 s of real time, with every worker running.
    ovaro_gtest(session_fence_test LABEL integration COST 30
      SOURCES ${PROJECT_SOURCE_DIR}/tests/session/sign_out_fence_test.cpp
      LIBS ovaro_core ovaro_platform_fake ovaro_devservice)
    ovaro_gtest(chunk_upload_test LABEL integration SOURCES ${PROJECT_SOURCE_DIR}/tests/session/chunk_upload_test.cpp
      ${PROJECT_SOURCE_DIR}/tests/session/chunk_worker_test.cpp
      LIBS ovaro_core ovaro_platform_fake ovaro_devservice)
  endif()
endif()
