# The embedded pages: the front-end build packed into a generated table of Brotli streams that is compiled
# into ovaro_config (see config/asset_table.h). The executable reads no page file from disk.
include(${PROJECT_SOURCE_DIR}/cmake/frontend.cmake)

find_package(PkgConfig REQUIRED)
pkg_check_modules(OVARO_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(OVARO_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_library(ovaro_asset_pack STATIC ${PROJECT_SOURCE_DIR}/tools/asset_pack.cpp)
target_include_directories(ovaro_asset_pack PUBLIC ${PROJECT_SOURCE_DIR}/tools)
target_link_libraries(ovaro_asset_pack PUBLIC ovaro_base PkgConfig::OVARO_BROTLIENC PkgConfig::OVARO_BROTLIDEC)

add_executable(asset_packer ${PROJECT_SOURCE_DIR}/tools/asset_packer.cpp)
target_link_libraries(asset_packer PRIVATE ovaro_asset_pack)

set(_table_dir ${CMAKE_CURRENT_BINARY_DIR}/generated/config)
set(_table_cpp ${_table_dir}/asset_table_data.cpp)
set(_table_bin ${_table_dir}/asset_table_data.bin)
add_custom_command(
  OUTPUT ${_table_cpp} ${_table_bin}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_table_dir}
  COMMAND asset_packer ${OVARO_FRONTEND_DIST} ${_table_cpp} ${_table_bin}
  DEPENDS asset_packer ${OVARO_FRONTEND_STAMP}
  COMMENT "Packing the pages into the asset table"
  VERBATIM)
# The blob is assembled into the object by .incbin, which the compiler's dependency scan cannot see.
# Kept out of the unity build's batches: a batch's object would not carry this dependency.
set_source_files_properties(${_table_cpp} PROPERTIES OBJECT_DEPENDS ${_table_bin} SKIP_UNITY_BUILD_INCLUSION ON)
target_sources(ovaro_config PRIVATE ${_table_cpp})
target_link_libraries(ovaro_config PUBLIC PkgConfig::OVARO_BROTLIDEC)

if(OVARO_BUILD_TESTS)
  ovaro_gtest(asset_pack_test LABEL unit SOURCES ${PROJECT_SOURCE_DIR}/tools/asset_pack_test.cpp LIBS ovaro_asset_pack)
  # The asset tests compare the embedded table with the build folder it was made from.
  target_compile_definitions(app_test PRIVATE OVARO_FRONTEND_DIST="${OVARO_FRONTEND_DIST}")
endif()
