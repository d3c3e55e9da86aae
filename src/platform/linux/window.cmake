# The window shell: GTK 3, WebKitGTK 4.1, the tray on Ayatana AppIndicator and notifications on libnotify,
# all in the Linux platform library. Included at the end of src/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OVARO_DESKTOP REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)
target_link_libraries(ovaro_platform_linux PUBLIC PkgConfig::OVARO_DESKTOP)

# ovaro_embed_bytes(<target> <file> <namespace> <function>): compiles <file>'s bytes into <target> as
# `std::span<const unsigned char> <namespace>::<function>()`. Read at configure time; a change re-runs it.
function(ovaro_embed_bytes target file ns fn)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name ${file} NAME_WE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded/${name}.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from ${file}.
#include <span>
namespace ${ns} {
namespace {
const unsigned char kBytes[] = {${bytes}};
}
std::span<const unsigned char> ${fn}() { return kBytes; }
}  // namespace ${ns}
")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()

ovaro_embed_bytes(ovaro_core ${CMAKE_CURRENT_SOURCE_DIR}/config/icon-32.png ovaro::config app_icon_png)
