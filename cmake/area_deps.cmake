# Outside libraries each area links. Areas add their lines here.
find_package(PkgConfig REQUIRED)
