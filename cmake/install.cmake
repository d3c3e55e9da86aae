# The release tree, relocatable: nothing in it names the prefix it is installed under.
#   bin/ovaro-student                   the program (installed by src/)
#   share/ovaro-student/                resources: the update key, the icons, the pages' recording element
# The updater replaces the whole tree; scripts/package packs it as the "linux-x86_64" artefact.
# Included before src/, so that the rules there can install into OVARO_RESOURCE_DIR; what needs the
# targets of src/ runs once the top folder has been read.
set(OVARO_RESOURCE_DIR "share/ovaro-student")

# Only the release check turns this on: it drives the packaged program's window through WebKitWebDriver to
# install an update and read the version it restarts with. A published release never allows automation.
option(OVARO_RELEASE_AUTOMATION "Let WebKitWebDriver drive the packaged program (release checks only)" OFF)

function(ovaro_install_release_tree)
  include(${PROJECT_SOURCE_DIR}/src/updater/updater.cmake)
  if(OVARO_RELEASE_AUTOMATION)
    target_compile_definitions(ovaro-student PRIVATE OVARO_RELEASE_AUTOMATION=1)
  endif()
  install(FILES ${OVARO_UPDATE_KEY} DESTINATION ${OVARO_RESOURCE_DIR} RENAME update-key.pub)
  # The GStreamer element the pages record with, once its target is built.
  if(TARGET autovideoflip)
    install(TARGETS autovideoflip LIBRARY DESTINATION ${OVARO_RESOURCE_DIR}/gstreamer-1.0)
  endif()
endfunction()
cmake_language(DEFER CALL ovaro_install_release_tree)
