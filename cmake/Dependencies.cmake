# Every outside library, gathered into one interface target that the core library links.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET
  sqlite3 libcurl libxxhash openssl libsodium icu-uc icu-i18n libbrotlienc libbrotlidec
  expat libarchive)

add_library(vedeve_deps INTERFACE)
target_link_libraries(vedeve_deps INTERFACE PkgConfig::DEPS nlohmann_json::nlohmann_json
  Threads::Threads ${CMAKE_DL_LIBS})
