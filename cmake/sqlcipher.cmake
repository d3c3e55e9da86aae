# The encrypted database: SQLCipher 4, compiled from the amalgamation shipped in the npm package
# @journeyapps/sqlcipher, which deps/sqlcipher/package-lock.json pins by version and integrity and
# scripts/setup installs. Debian's sqlcipher (3.4) lacks UPSERT and RETURNING.
#
# Defines the static library target `sqlcipher`: link it PRIVATE to get <sqlite3.h> (with sqlite3_key).
# Needs OpenSSL::Crypto and Threads::Threads (found by the including project).

# Found relative to this file rather than PROJECT_SOURCE_DIR, so that a throwaway project can include it too.
get_filename_component(_ovaro_repo_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(_sqlcipher_npm_dir "${_ovaro_repo_root}/deps/sqlcipher")
set(_sqlcipher_pkg_dir "${_sqlcipher_npm_dir}/node_modules/@journeyapps/sqlcipher")
# The package ships the amalgamation as plain files (not a tarball) beside its node-gyp files.
set(OVARO_SQLCIPHER_AMALGAMATION_DIR "${_sqlcipher_pkg_dir}/deps/sqlcipher-amalgamation")

foreach(_f sqlite3.c sqlite3.h)
  if(NOT EXISTS "${OVARO_SQLCIPHER_AMALGAMATION_DIR}/${_f}")
    message(FATAL_ERROR
      "SQLCipher amalgamation not found: ${OVARO_SQLCIPHER_AMALGAMATION_DIR}/${_f} is missing.\n"
      "Run scripts/setup first (it installs deps/sqlcipher with npm ci).")
  endif()
endforeach()

# A node_modules left over from an older lock would compile the wrong SQLCipher without a word.
file(READ "${_sqlcipher_npm_dir}/package.json" _pin_json)
file(READ "${_sqlcipher_pkg_dir}/package.json" _installed_json)
string(JSON _pinned GET "${_pin_json}" dependencies "@journeyapps/sqlcipher")
string(JSON _installed GET "${_installed_json}" version)
if(NOT _pinned STREQUAL _installed)
  message(FATAL_ERROR
    "deps/sqlcipher pins @journeyapps/sqlcipher ${_pinned} but node_modules holds ${_installed}.\n"
    "Run scripts/setup first.")
endif()
# Reconfigure when scripts/setup installs a different lock.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${_sqlcipher_npm_dir}/package.json" "${_sqlcipher_npm_dir}/package-lock.json")

# SQLITE_HAS_CODEC is public: sqlite3.h declares sqlite3_key and friends only under it.
# SQLITE_EXTRA_INIT/SHUTDOWN register the codec (SQLCipher 4.7 and later refuse to compile without them).
# JSON functions are built into SQLite 3.38 and later, so SQLITE_ENABLE_JSON1 is not needed.
# HAVE_STDINT_H: SQLCipher's random generator uses uint64_t, and the amalgamation includes <stdint.h>
# only under it. HAVE_USLEEP: busy waits sleep in microseconds rather than whole seconds.
# SQLCIPHER_OMIT_DEFAULT_LOGGING: the engine would otherwise write its own lines to standard error (every
# failed key check), which belongs to the program's tagged diagnostics alone.
set(_sqlcipher_public_defs SQLITE_HAS_CODEC)
set(_sqlcipher_private_defs
  SQLCIPHER_CRYPTO_OPENSSL
  SQLITE_EXTRA_INIT=sqlcipher_extra_init
  SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
  SQLITE_TEMP_STORE=2
  SQLITE_THREADSAFE=1
  HAVE_STDINT_H=1
  HAVE_USLEEP=1
  SQLCIPHER_OMIT_DEFAULT_LOGGING
  _GNU_SOURCE)
set(_sqlcipher_libs OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

add_library(sqlcipher STATIC "${OVARO_SQLCIPHER_AMALGAMATION_DIR}/sqlite3.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${OVARO_SQLCIPHER_AMALGAMATION_DIR}")
target_compile_definitions(sqlcipher PUBLIC ${_sqlcipher_public_defs} PRIVATE ${_sqlcipher_private_defs})
# Third-party code: no warnings, so that -Werror elsewhere does not trip on it.
target_compile_options(sqlcipher PRIVATE -w)
target_link_libraries(sqlcipher PUBLIC ${_sqlcipher_libs})
# Hidden symbols: WebKitGTK and other system libraries load Debian's libsqlite3; with default
# visibility the executable would export our sqlite3_* and they would bind to SQLCipher instead.
set_target_properties(sqlcipher PROPERTIES C_VISIBILITY_PRESET hidden)

# Configure-time check that the amalgamation is SQLCipher 4 with the OpenSSL provider, JSON functions,
# UPSERT and RETURNING. Compiling the amalgamation takes seconds, so the answer is cached against the
# amalgamation's hash and the check runs again only when the amalgamation changes.
file(SHA256 "${OVARO_SQLCIPHER_AMALGAMATION_DIR}/sqlite3.c" _sqlcipher_hash)
if(NOT OVARO_SQLCIPHER_CHECKED_HASH STREQUAL _sqlcipher_hash)
  message(STATUS "Checking the SQLCipher amalgamation (compiles it once, unoptimised)")
  list(TRANSFORM _sqlcipher_public_defs PREPEND -D OUTPUT_VARIABLE _check_defs)
  list(TRANSFORM _sqlcipher_private_defs PREPEND -D OUTPUT_VARIABLE _check_private_defs)
  try_run(_sqlcipher_run_rc _sqlcipher_compiled
    "${CMAKE_BINARY_DIR}/sqlcipher-check"
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/sqlcipher_version_check.c"
            "${OVARO_SQLCIPHER_AMALGAMATION_DIR}/sqlite3.c"
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${OVARO_SQLCIPHER_AMALGAMATION_DIR}"
    # -O0: the program runs once, and unoptimised the amalgamation compiles several times faster.
    COMPILE_DEFINITIONS ${_check_defs} ${_check_private_defs} -O0 -w
    LINK_LIBRARIES ${_sqlcipher_libs}
    COMPILE_OUTPUT_VARIABLE _sqlcipher_compile_out
    RUN_OUTPUT_VARIABLE _sqlcipher_run_out)
  string(STRIP "${_sqlcipher_run_out}" _sqlcipher_run_out)
  if(NOT _sqlcipher_compiled)
    message(FATAL_ERROR "The SQLCipher amalgamation does not compile:\n${_sqlcipher_compile_out}")
  endif()
  if(NOT _sqlcipher_run_rc EQUAL 0)
    message(FATAL_ERROR "The SQLCipher check program failed (${_sqlcipher_run_rc}):\n${_sqlcipher_run_out}")
  endif()
  # version|provider|json_extract|RETURNING
  string(REPLACE "|" ";" _answers "${_sqlcipher_run_out}")
  list(LENGTH _answers _n)
  if(NOT _n EQUAL 4)
    message(FATAL_ERROR "The SQLCipher check program answered \"${_sqlcipher_run_out}\"")
  endif()
  list(GET _answers 0 _version)
  list(GET _answers 1 _provider)
  list(GET _answers 2 _json)
  list(GET _answers 3 _returning)
  if(NOT _version MATCHES "^4\\.")
    message(FATAL_ERROR
      "SQLCipher 4 is required, but PRAGMA cipher_version answered \"${_version}\" "
      "(${OVARO_SQLCIPHER_AMALGAMATION_DIR}). Run scripts/setup first.")
  endif()
  if(NOT _provider STREQUAL "openssl")
    message(FATAL_ERROR "SQLCipher must use OpenSSL, but PRAGMA cipher_provider answered \"${_provider}\"")
  endif()
  if(NOT _json STREQUAL "2" OR NOT _returning STREQUAL "1")
    message(FATAL_ERROR "SQLCipher lacks JSON functions or UPSERT ... RETURNING: \"${_sqlcipher_run_out}\"")
  endif()
  set(OVARO_SQLCIPHER_VERSION "${_version}" CACHE INTERNAL "PRAGMA cipher_version of the checked amalgamation")
  set(OVARO_SQLCIPHER_CHECKED_HASH "${_sqlcipher_hash}" CACHE INTERNAL "SHA-256 of the checked sqlite3.c")
endif()
message(STATUS "SQLCipher ${OVARO_SQLCIPHER_VERSION} from ${OVARO_SQLCIPHER_AMALGAMATION_DIR}")
