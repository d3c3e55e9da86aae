# The updater: feed, signature check, download, unpack and swap, and the loop. The production feed and
# public key are build settings; the key file's text is compiled in.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET GLOBAL libarchive)

set(OVARO_UPDATE_KEY "${PROJECT_SOURCE_DIR}/config/update-key.pub" CACHE FILEPATH
    "The minisign public key that release artefacts must be signed with")
# Empty: the feed's certificate is checked against the system's authorities. A release check points this
# at the authority of its own local feed (a file on the machine the program runs on).
set(OVARO_UPDATE_CA_FILE "" CACHE FILEPATH
    "The certificate authority file the feed is checked against in place of the system's (empty: the system's)")
file(READ "${OVARO_UPDATE_KEY}" OVARO_UPDATE_KEY_TEXT)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${OVARO_UPDATE_KEY}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_key.h.in ${PROJECT_BINARY_DIR}/generated-updater/updater/build_key.h @ONLY)

set(UPDATER_DIR ${PROJECT_SOURCE_DIR}/src/updater)
ovaro_module_sources(UPDATER_ALL ${UPDATER_DIR})
set(UPDATER_SIGNER ${UPDATER_DIR}/signer.cpp)
set(UPDATER_MINISIGN ${UPDATER_DIR}/minisign.cpp)
list(REMOVE_ITEM UPDATER_ALL ${UPDATER_SIGNER} ${UPDATER_MINISIGN})

# The signature format, shared by the program's check and the release tool's signing.
add_library(ovaro_minisign STATIC ${UPDATER_MINISIGN})
target_link_libraries(ovaro_minisign PUBLIC ovaro_base)

add_library(ovaro_updater STATIC ${UPDATER_ALL})
target_include_directories(ovaro_updater PUBLIC ${PROJECT_BINARY_DIR}/generated-updater)
target_link_libraries(ovaro_updater PUBLIC ovaro_notification ovaro_http ovaro_minisign PkgConfig::LIBARCHIVE)

# Signing stays out of the program: only the release tool, the tests and the benchmark link it.
add_library(ovaro_update_signer STATIC ${UPDATER_SIGNER})
target_link_libraries(ovaro_update_signer PUBLIC ovaro_minisign)

add_executable(ovaro-release-sign ${UPDATER_DIR}/tool/release_sign.cpp)
target_link_libraries(ovaro-release-sign PRIVATE ovaro_update_signer)

if(OVARO_BUILD_TESTS)
  pkg_check_modules(UPDATER_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  ovaro_test_sources(UPDATER_TESTS ${UPDATER_DIR})
  ovaro_gtest(updater_test LABEL unit SOURCES ${UPDATER_TESTS} LIBS ovaro_core ovaro_platform_fake ovaro_update_signer
    PkgConfig::UPDATER_HTTPLIB PkgConfig::LIBARCHIVE)
  # One test installs the build's release tree, program included.
  target_compile_definitions(updater_test PRIVATE OVARO_BINARY_DIR="${PROJECT_BINARY_DIR}" OVARO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(updater_test ovaro-student)

  # A program whose restart a test watches after its own file was replaced.
  add_executable(restart_probe ${UPDATER_DIR}/tool/restart_probe.cpp)
  target_link_libraries(restart_probe PRIVATE ovaro_core ovaro_platform_linux)
  target_compile_definitions(updater_test PRIVATE OVARO_RESTART_PROBE="$<TARGET_FILE:restart_probe>")
  add_dependencies(updater_test restart_probe)
endif()

if(OVARO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(bench_updates ${PROJECT_SOURCE_DIR}/bench/update_bench.cpp)
  target_include_directories(bench_updates PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(bench_updates PRIVATE ovaro_core ovaro_update_signer PkgConfig::LIBARCHIVE benchmark::benchmark)
  set_target_properties(bench_updates PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endif()
