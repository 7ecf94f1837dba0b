# Outside libraries each area links. Areas add their lines here.
find_package(PkgConfig REQUIRED)
# devices: CHD disc images decode their CD codecs with these libraries.
pkg_check_modules(SKARVEL_CHD_CODECS REQUIRED IMPORTED_TARGET flac libzstd liblzma)
target_link_libraries(devices PUBLIC PkgConfig::SKARVEL_CHD_CODECS ZLIB::ZLIB)
# config: game.toml and the other configuration files are read with toml11
# (header-only, found on the system include path).
find_path(SKARVEL_TOML11_INCLUDE toml.hpp REQUIRED)
target_include_directories(config PUBLIC ${SKARVEL_TOML11_INCLUDE})
# content: the translation tables are TOML too.
target_include_directories(content PUBLIC ${SKARVEL_TOML11_INCLUDE})
# stb_image comes from the system's library, one copy for the whole program:
# the texture packs' decode workers, the window icon, the launcher's artwork
# and flag sheet, and the session's bezel all call it.
pkg_check_modules(SKARVEL_STB REQUIRED IMPORTED_TARGET stb)
target_link_libraries(content PUBLIC PkgConfig::SKARVEL_STB)
# frontend: SDL2 behind the frontend's own thin layer; PNG checksums from zlib.
pkg_check_modules(SKARVEL_SDL2 REQUIRED IMPORTED_TARGET sdl2)
target_link_libraries(frontend PUBLIC PkgConfig::SKARVEL_SDL2 ZLIB::ZLIB PkgConfig::SKARVEL_STB)
# frontend: the runtime menu's immediate-mode renderer draws with Dear ImGui.
pkg_check_modules(SKARVEL_IMGUI REQUIRED IMPORTED_TARGET imgui)
target_link_libraries(frontend PUBLIC PkgConfig::SKARVEL_IMGUI)
# render_gl: OpenGL 1.x calls from the GL dispatch library (newer entry points
# are resolved through SDL at run time); SDL2 for the context.
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
target_link_libraries(render_gl PUBLIC OpenGL::OpenGL PkgConfig::SKARVEL_SDL2)
# frontend: the pause menu runs ImGui's SDL2 and OpenGL3 back ends, built from
# the sources the ImGui package ships, and finds its fonts through fontconfig.
set(SKARVEL_IMGUI_BACKENDS /usr/share/doc/libimgui-dev/examples/backends)
target_sources(frontend PRIVATE ${SKARVEL_IMGUI_BACKENDS}/imgui_impl_sdl.cpp
                                ${SKARVEL_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp)
set_source_files_properties(${SKARVEL_IMGUI_BACKENDS}/imgui_impl_sdl.cpp
                            ${SKARVEL_IMGUI_BACKENDS}/imgui_impl_opengl3.cpp PROPERTIES COMPILE_OPTIONS "-w;-fno-sanitize=bounds")
target_include_directories(frontend PUBLIC /usr/include/imgui/backends)
pkg_check_modules(SKARVEL_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
target_link_libraries(frontend PUBLIC PkgConfig::SKARVEL_FONTCONFIG)
# host: the session opens its window, renderer and audio through SDL2.
target_link_libraries(host PUBLIC PkgConfig::SKARVEL_SDL2 PkgConfig::SKARVEL_STB)
# launcher: hotkeys and the binding stores name keys and gamepad inputs with
# SDL2's tables.
target_link_libraries(launcher PUBLIC PkgConfig::SKARVEL_SDL2)
# launcher: its window's textures and screenshots use OpenGL 1.x calls.
target_link_libraries(launcher PUBLIC OpenGL::OpenGL)
# launcher: colour emoji are drawn from a colour font through FreeType with
# HarfBuzz shaping.
pkg_check_modules(SKARVEL_EMOJI_FONT REQUIRED IMPORTED_TARGET freetype2 harfbuzz)
target_link_libraries(launcher PUBLIC PkgConfig::SKARVEL_EMOJI_FONT PkgConfig::SKARVEL_STB)
# launcher: characters of a path that the shipped fonts lack (CJK) are drawn
# from a system font that has them, found through fontconfig.
target_link_libraries(launcher PUBLIC PkgConfig::SKARVEL_FONTCONFIG)
# launcher: the launcher's window draws with Dear ImGui through the SDL2 and
# OpenGL3 back ends the frontend compiles (one copy for the program); font
# files are checked with stb_truetype before ImGui may read them.
target_link_libraries(launcher PUBLIC PkgConfig::SKARVEL_IMGUI)
target_include_directories(launcher PUBLIC /usr/include/imgui/backends)
# launcher: the primary UI typeface ships beside the executable, taken from
# the system's Lato (fonts-lato); without it the launcher uses ImGui's own.
set(SKARVEL_LATO_FONT /usr/share/fonts/truetype/lato/Lato-Regular.ttf)
if(EXISTS ${SKARVEL_LATO_FONT})
  set(_lato_copy ${CMAKE_BINARY_DIR}/assets/fonts/LatoLatin-Regular.ttf)
  add_custom_command(OUTPUT ${_lato_copy}
                     COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SKARVEL_LATO_FONT} ${_lato_copy}
                     DEPENDS ${SKARVEL_LATO_FONT} VERBATIM)
  add_custom_target(launcher_fonts ALL DEPENDS ${_lato_copy})
endif()
# content: the XXH3-keyed texture pack hashes VRAM with the system's xxHash.
pkg_check_modules(SKARVEL_XXHASH REQUIRED IMPORTED_TARGET libxxhash)
target_link_libraries(content PUBLIC PkgConfig::SKARVEL_XXHASH)
