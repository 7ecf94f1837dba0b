# Outside libraries each area links. Areas add their lines here.
find_package(PkgConfig REQUIRED)
# devices: CHD disc images decode their CD codecs with these libraries.
pkg_check_modules(SKARVEL_CHD_CODECS REQUIRED IMPORTED_TARGET flac libzstd liblzma)
target_link_libraries(devices PUBLIC PkgConfig::SKARVEL_CHD_CODECS ZLIB::ZLIB)
