# tarnwell_library(<name> [DEPS <our libs and imported targets>...] [PRIVATE_DEPS ...])
#
# Declares library tarnwell_<name> from src/<name>/*.cpp (tests excluded), exposing only
# src/<name>/include. Its *_test.cpp files become one test binary, tarnwell_<name>_tests,
# which links only this library (and what the library itself links). The DEPS lines are
# the layering: a library can include only the public headers of what it links.
set(TARNWELL_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wswitch -Wimplicit-fallthrough -Wnon-virtual-dtor -Wno-missing-field-initializers -Werror)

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

if(TARNWELL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
