# Every third-party library, found once and exposed as an imported target.
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
find_package(SQLite3 REQUIRED)
if(TARNWELL_BENCH)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)

# Botan 2 is linked statically: the shared library costs about 10 ms of start-up
# in a one-shot tool. Its locked-memory pool is switched off by the executable's main.
find_path(BOTAN_INCLUDE_DIR botan/botan.h PATH_SUFFIXES botan-2 REQUIRED)
find_library(BOTAN_STATIC_LIB NAMES libbotan-2.a REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
find_library(TSPI_LIB NAMES tspi REQUIRED)
add_library(tarnwell_botan STATIC IMPORTED GLOBAL)
set_target_properties(tarnwell_botan PROPERTIES
  IMPORTED_LOCATION "${BOTAN_STATIC_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${BOTAN_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "Threads::Threads;BZip2::BZip2;LibLZMA::LibLZMA;ZLIB::ZLIB;${TSPI_LIB};SQLite::SQLite3;${CMAKE_DL_LIBS}")
