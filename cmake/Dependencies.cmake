# Every outside library, gathered into one interface target that the core library links.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
pkg_check_modules(DEPS REQUIRED IMPORTED_TARGET
  sqlite3 libcurl libxxhash openssl libsodium icu-uc icu-i18n libbrotlienc libbrotlidec
  expat libarchive libsecret-1
  vips libturbojpeg)
# Loopback servers: the test kit's fakes (and the test host).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

add_library(vedeve_deps INTERFACE)
target_link_libraries(vedeve_deps INTERFACE PkgConfig::DEPS nlohmann_json::nlohmann_json
  Threads::Threads ${CMAKE_DL_LIBS})
