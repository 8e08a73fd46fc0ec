# Every third-party library, found once and exposed as an imported target.
find_package(PkgConfig REQUIRED)
# libsodium's archive defines Argon2 functions under libargon2's names over other
# structures, so a program that links libargon2 (the tests' oracle, the benchmarks) keeps
# the shared libsodium: linked statically there, one library's calls could bind to the
# other's functions. The executable links no libargon2 and takes libsodium's archive
# instead (see tarnwell_sodium below).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARGON2 REQUIRED IMPORTED_TARGET libargon2)
# libsodium as the linked program asks for it: the archive for a target whose property
# TARNWELL_STATIC_SODIUM is true, the shared library for every other. Loading and binding
# the shared one cost the one-shot executable about 0.4 ms at every start (measured side
# by side, `--version`, 8.9 against 8.5 ms wall on an AMD EPYC).
find_library(SODIUM_STATIC_LIB NAMES libsodium.a REQUIRED)
add_library(tarnwell_sodium INTERFACE)
target_link_libraries(tarnwell_sodium INTERFACE
  "$<IF:$<BOOL:$<TARGET_PROPERTY:TARNWELL_STATIC_SODIUM>>,${SODIUM_STATIC_LIB},PkgConfig::SODIUM>")
target_include_directories(tarnwell_sodium INTERFACE ${SODIUM_INCLUDE_DIRS})
# Otherwise static archives are preferred wherever the distribution ships them: each
# shared library costs the one-shot executable its loading and binding at every start.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .so)
# fmt's headers, with its compiled part built here (see cmake/fmt_library.cpp) under the
# name the libraries link.
find_path(FMT_INCLUDE_DIR fmt/format-inl.h REQUIRED)
add_library(tarnwell_fmt STATIC "${CMAKE_CURRENT_LIST_DIR}/fmt_library.cpp")
target_include_directories(tarnwell_fmt SYSTEM PUBLIC "${FMT_INCLUDE_DIR}")
add_library(fmt::fmt ALIAS tarnwell_fmt)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
find_package(SQLite3 REQUIRED)
if(TARNWELL_BENCH)
  find_package(benchmark REQUIRED)
endif()

# OpenSSL's libcrypto, statically, for its SHA-512 alone: the assembly that picks AVX2 and
# BMI2 at run time, 1.6 times libsodium's portable SHA-512, which Ed25519 spends nearly all
# of its time on for a large payload. The archive's objects come in only as referenced
# (about 30 KB for SHA-512 and the processor detection); the shared library would cost
# its loading at every start.
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3.0 REQUIRED COMPONENTS Crypto)

# Botan 2 is linked statically: the shared library costs about 10 ms of start-up
# in a one-shot tool. Its locked-memory pool is switched off by the executable's main.
find_path(BOTAN_INCLUDE_DIR botan/botan.h PATH_SUFFIXES botan-2 REQUIRED)
find_library(BOTAN_STATIC_LIB NAMES libbotan-2.a REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(LibLZMA REQUIRED)
add_library(tarnwell_botan STATIC IMPORTED GLOBAL)
set_target_properties(tarnwell_botan PROPERTIES
  IMPORTED_LOCATION "${BOTAN_STATIC_LIB}"
  INTERFACE_INCLUDE_DIRECTORIES "${BOTAN_INCLUDE_DIR}"
  INTERFACE_LINK_LIBRARIES "Threads::Threads;BZip2::BZip2;LibLZMA::LibLZMA;ZLIB::ZLIB;SQLite::SQLite3;${CMAKE_DL_LIBS}")
