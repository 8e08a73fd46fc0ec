# tarnwell_library(<name> [DEPS <our libs and imported targets>...] [PRIVATE_DEPS ...])
#
# Declares library tarnwell_<name> from src/<name>/*.cpp (tests excluded), exposing only
# src/<name>/include. Its *_test.cpp files become one test binary, tarnwell_<name>_tests,
# which links only this library (and what the library itself links). The DEPS lines are
# the layering: a library can include only the public headers of what it links.
set(TARNWELL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wswitch -Wimplicit-fallthrough -Wnon-virtual-dtor -Wno-missing-field-initializers -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The generated zxcvbn tables are string literals longer than the 65536 bytes that the
  # standard promises; GCC and Clang both take them, only Clang's -Wpedantic says so.
  list(APPEND TARNWELL_WARNINGS -Wno-overlength-strings)
endif()

function(tarnwell_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
  set(dir "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB all_sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  set(lib_sources ${all_sources})
  if(test_sources)
    list(REMOVE_ITEM lib_sources ${test_sources})
  endif()
  set(target tarnwell_${name})
  add_library(${target} STATIC ${lib_sources})
  target_include_directories(${target} PUBLIC "${dir}/include" PRIVATE "${dir}")
  target_compile_options(${target} PRIVATE ${TARNWELL_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(test_sources)
    add_executable(${target}_tests ${test_sources})
    target_include_directories(${target}_tests PRIVATE "${dir}")
    target_compile_options(${target}_tests PRIVATE ${TARNWELL_WARNINGS})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS}
                          GTest::gtest GTest::gtest_main)
    target_compile_definitions(${target}_tests PRIVATE
      TARNWELL_VECTORS_DIR="${PROJECT_SOURCE_DIR}/tests/vectors"
      TARNWELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_test(NAME ${target}_tests COMMAND ${target}_tests)
    set_tests_properties(${target}_tests PROPERTIES ENVIRONMENT "BOTAN_MLOCK_POOL_SIZE=0")
  endif()
endfunction()

# A sanitizer finding stops the program, so that a test or a fuzz run fails on it rather
# than printing a report and going on.
if(TARNWELL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# libFuzzer needs Clang. Every library is built with coverage and the sanitizers; only the
# fuzz targets link libFuzzer's driver (fuzz/CMakeLists.txt).
if(TARNWELL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNWELL_FUZZ needs Clang with libFuzzer (e.g. CC=clang-19 CXX=clang++-19)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# tarnwell_link_standalone(<target>)
#
# Links a one-shot program as a static position-independent executable, C library
# included, and still loaded at a random address: no dynamic loader maps, searches and
# binds shared libraries before main (a 32-byte `verify` 6.9 against 5.6 ms, `--version`
# 5.3 against 3.0 ms, on an AMD EPYC). SQLite's extension loader, the only caller of dlopen,
# is sent to a stub that loads nothing (src/cli/no_dynamic_loading.cpp). The sanitizers'
# runtimes and libFuzzer need the dynamic C library: those builds link the C++ runtime
# alone statically.
function(tarnwell_link_standalone target)
  if(TARNWELL_SANITIZE OR TARNWELL_FUZZ)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  else()
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/cli/no_dynamic_loading.cpp")
    target_link_options(${target} PRIVATE -static-pie -Wl,--wrap=dlopen)
  endif()
endfunction()
