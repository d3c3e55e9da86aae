# The pages: the npm project in frontend/ (Vite, React), built into this build folder so that the source
# tree stays clean. scripts/setup installs its node_modules from the package-lock; nothing is fetched here.
#
# Sets OVARO_FRONTEND_DIST (the built files) and OVARO_FRONTEND_STAMP (touched after each build: depend on
# it, not on the folder), and adds the test frontend.vitest.

set(_frontend_dir "${PROJECT_SOURCE_DIR}/frontend")
if(NOT EXISTS "${_frontend_dir}/node_modules/.bin/vite")
  message(FATAL_ERROR "frontend/node_modules is missing or incomplete. Run scripts/setup first.")
endif()
# npm and the pages' tools run on the Node.js and npm pinned in deps/node (the packages ask for a newer
# Node than Debian's), their folder ahead of the system's on PATH.
set(_pinned_node_bin "${PROJECT_SOURCE_DIR}/deps/node/node_modules/.bin")
if(NOT EXISTS "${_pinned_node_bin}/node" OR NOT EXISTS "${_pinned_node_bin}/npm")
  message(FATAL_ERROR "deps/node/node_modules is missing: the pages' Node.js is not installed. Run scripts/setup first.")
endif()
set(OVARO_NPM "${_pinned_node_bin}/npm")
set(_path_with_pinned_node "PATH=path_list_prepend:${_pinned_node_bin}")

set(OVARO_FRONTEND_DIST "${CMAKE_BINARY_DIR}/frontend-dist")
set(OVARO_FRONTEND_STAMP "${CMAKE_BINARY_DIR}/frontend-dist.stamp")

# Rebuilt when a page source or the project's set-up changes.
file(GLOB_RECURSE _frontend_sources CONFIGURE_DEPENDS "${_frontend_dir}/src/*")
set(_frontend_inputs ${_frontend_sources})
foreach(_f index.html package.json package-lock.json vite.config.ts tsconfig.app.json tsconfig.node.json)
  list(APPEND _frontend_inputs "${_frontend_dir}/${_f}")
endforeach()

# The service bases are built into the pages: a changed base rebuilds them (the file is rewritten only
# when its content changes).
set(_frontend_bases "${CMAKE_BINARY_DIR}/frontend-bases.txt")
file(CONFIGURE OUTPUT "${_frontend_bases}"
     CONTENT "${OVARO_EXAM_BASE}\n${OVARO_AUTH_BASE}\n${OVARO_PROCTORING_BASE}\n")
list(APPEND _frontend_inputs "${_frontend_bases}")

add_custom_command(
  OUTPUT "${OVARO_FRONTEND_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E env --modify ${_path_with_pinned_node}
          OVARO_FRONTEND_OUT=${OVARO_FRONTEND_DIST} npm_config_update_notifier=false
          OVARO_EXAM_BASE=${OVARO_EXAM_BASE} OVARO_AUTH_BASE=${OVARO_AUTH_BASE}
          OVARO_PROCTORING_BASE=${OVARO_PROCTORING_BASE}
          ${OVARO_NPM} run --silent build
  # The PDF reader's data files (character maps, standard fonts, image decoders) are served from the
  # pages' own files, never fetched from elsewhere.
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${_frontend_dir}/node_modules/pdfjs-dist/cmaps" "${OVARO_FRONTEND_DIST}/pdfjs/cmaps"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${_frontend_dir}/node_modules/pdfjs-dist/standard_fonts" "${OVARO_FRONTEND_DIST}/pdfjs/standard_fonts"
  COMMAND ${CMAKE_COMMAND} -E copy_directory "${_frontend_dir}/node_modules/pdfjs-dist/wasm" "${OVARO_FRONTEND_DIST}/pdfjs/wasm"
  COMMAND ${CMAKE_COMMAND} -E touch "${OVARO_FRONTEND_STAMP}"
  WORKING_DIRECTORY "${_frontend_dir}"
  DEPENDS ${_frontend_inputs}
  COMMENT "Building the pages"
  VERBATIM)

if(OVARO_BUILD_TESTS)
  # One dot per test, and the console of failed tests only: a failure's report stays short enough to be
  # read whole in a CI log.
  add_test(NAME frontend.vitest
           COMMAND ${OVARO_NPM} --prefix "${_frontend_dir}" run --silent test -- --run --reporter=dot --silent=passed-only)
  # COST: started before the short C++ cases (it takes 40-50 s), so that it does not end the run.
  set_tests_properties(frontend.vitest PROPERTIES LABELS unit COST 60 ENVIRONMENT "NO_COLOR=1;npm_config_update_notifier=false"
                       ENVIRONMENT_MODIFICATION "${_path_with_pinned_node}")
endif()
