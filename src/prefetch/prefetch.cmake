# The prefetch worker: the assessment and course-data caches kept fresh, and the desktop notifications
# of what changed.
ovaro_folder_library(ovaro_prefetch prefetch LINKS ovaro_sse ovaro_notification)

# The notification icon ships as "icons/icon.png" in the resource folder that the program finds beside
# itself: "resources/" next to the executable in the build tree, "../share/ovaro-student/" from the
# installed "bin/".
set(OVARO_NOTIFICATION_ICON ${CMAKE_CURRENT_SOURCE_DIR}/config/icon-32.png)
configure_file(${OVARO_NOTIFICATION_ICON} ${CMAKE_CURRENT_BINARY_DIR}/resources/icons/icon.png COPYONLY)
install(FILES ${OVARO_NOTIFICATION_ICON} DESTINATION share/ovaro-student/icons RENAME icon.png)

if(OVARO_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/devservice/CMakeLists.txt)
  ovaro_test_sources(PREFETCH_TESTS prefetch)
  ovaro_gtest(prefetch_test LABEL unit SOURCES ${PREFETCH_TESTS} LIBS ovaro_core ovaro_platform_fake ovaro_devservice)
endif()
