# The HTTP client (libcurl) and the reports of servers it could not reach: a library of its own, one floor
# above base and below everything that talks to a service (auth, network, prefetch, updater, chunk upload,
# sync). It links nothing of the core, so a client that reached up into the core would not link.
find_package(CURL REQUIRED)
ovaro_module_sources(HTTP_SOURCES http)
add_library(ovaro_http STATIC ${HTTP_SOURCES})
target_link_libraries(ovaro_http PUBLIC ovaro_base PRIVATE CURL::libcurl)

if(OVARO_BUILD_TESTS)
  # The tests script the service's replies with a small HTTP server on 127.0.0.1; zlib makes the gzip
  # bomb that the client's size limits are tested with.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(ZLIB REQUIRED)
  ovaro_test_sources(HTTP_TESTS http)
  ovaro_gtest(http_test LABEL unit SOURCES ${HTTP_TESTS} LIBS ovaro_http PkgConfig::HTTPLIB ZLIB::ZLIB)
endif()
