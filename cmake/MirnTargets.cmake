# Helpers for the per-library CMakeLists: a library, its tests, its benchmark and its fuzz targets.

# mirn_add_library(name SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
function(mirn_add_library name)
  cmake_parse_arguments(A "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  mirn_warnings(${name})
  if(MIRN_FUZZ)
    # Coverage for libFuzzer; a program linked without it gets the sanitizer runtime's empty hooks.
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# mirn_add_test(name SOURCES ... LIBS ... [TSAN])
# Fixtures are found through MIRN_FIXTURES (the library's tests/fixtures folder) and
# MIRN_BUILD_DIR (where tests may write files for people to look at).
function(mirn_add_test name)
  if(NOT MIRN_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                        fmt::fmt)
  # What every test program shares (mirn/test_support/): temporary folders, whole-file access,
  # and what to do when an outside font or tool is missing.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/mirn-base/tests/support)
  # GoogleTest's headers are a third of a test file's compile time, and every error type pulls
  # in {fmt} and most test files <filesystem>: parsed once per program.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <fmt/format.h> <filesystem>)
  target_compile_definitions(${name} PRIVATE
    MIRN_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures"
    MIRN_BUILD_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  mirn_test_warnings(${name})
  # One label only: a list would be split into property names on the way through.
  set(label unit)
  if(A_TSAN)
    set(label tsan)
    add_dependencies(tsan-tests ${name})
  endif()
  # One ctest test per suite, listed when ctest runs (so a cross build never runs its programs at
  # build time) and again only after the program or this listing is changed.
  set(suites "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  set(include "${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake")
  file(GENERATE OUTPUT "${include}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${name}>]==])
  if(NOT EXISTS [==[${suites}]==] OR
     NOT [==[${suites}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR
     NOT [==[${suites}]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE} OR
     NOT [==[${suites}]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/MirnTestSuites.cmake]==])
    set(MIRN_TEST_NAME ${name})
    set(MIRN_TEST_PROGRAM [==[$<TARGET_FILE:${name}>]==])
    set(MIRN_TEST_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(MIRN_TEST_LABEL ${label})
    set(MIRN_TEST_TIMEOUT 600)
    set(MIRN_SUITES_FILE [==[${suites}]==])
    include([==[${PROJECT_SOURCE_DIR}/cmake/MirnTestSuites.cmake]==])
  endif()
  include([==[${suites}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include}")
endfunction()

# mirn_add_program(name FOLDER folder SOURCES ... LIBS ...): a program built with the libraries'
# warnings into the build's `folder` (bench, fuzz, tools); the helpers below add what each kind
# needs.
function(mirn_add_program name)
  cmake_parse_arguments(A "" "FOLDER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  mirn_warnings(${name})
  set_target_properties(${name} PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${A_FOLDER})
endfunction()

# mirn_add_bench(name SOURCES ... LIBS ...): a Google Benchmark program from bench/.
function(mirn_add_bench name)
  if(NOT MIRN_BENCH OR MIRN_FUZZ OR NOT MIRN_SANITIZE STREQUAL "")
    return()
  endif()
  mirn_add_program(${name} FOLDER bench ${ARGN})
  target_link_libraries(${name} PRIVATE benchmark::benchmark)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_compile_definitions(${name} PRIVATE MIRN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# mirn_add_fuzz(name SOURCES ... LIBS ...): a libFuzzer target from fuzz/, built only with MIRN_FUZZ.
function(mirn_add_fuzz name)
  if(NOT MIRN_FUZZ)
    return()
  endif()
  mirn_add_program(${name} FOLDER fuzz ${ARGN})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz-targets ${name})
endfunction()

# mirn_add_bench_tool(name SOURCE file LIB lib BENCH bench DEFINE macro): a command-line program
# from tools/ that `bench` times as a whole process against other tools; it goes into the build's
# tools/ folder and the benchmark finds it through `macro`.
function(mirn_add_bench_tool name)
  cmake_parse_arguments(A "" "SOURCE;LIB;BENCH;DEFINE" "" ${ARGN})
  mirn_add_program(${name} FOLDER tools SOURCES ${A_SOURCE} LIBS ${A_LIB})
  add_dependencies(${A_BENCH} ${name})
  target_compile_definitions(${A_BENCH} PRIVATE ${A_DEFINE}="$<TARGET_FILE:${name}>")
endfunction()

# mirn_subsystem(short [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_LIBS ...] [TSAN]
#                [TESTS_REPLAY_FUZZ] [TESTS_SEE_SRC])
# The usual shape of a subsystem folder: library mirn-<short> from src/**/*.cpp, one test program
# from tests/*.cpp, one fuzz target per fuzz/<short>_*.cpp and one benchmark per
# bench/<short>_*.cpp (each named after its file). Globs keep the folders free of edit races.
# TESTS_REPLAY_FUZZ: the tests replay the fuzz corpus (MIRN_FUZZ_CORPUS) through the fuzz
# targets' own code from fuzz/. TESTS_SEE_SRC: the tests include the library's private headers.
function(mirn_subsystem short)
  cmake_parse_arguments(A "TSAN;TESTS_REPLAY_FUZZ;TESTS_SEE_SRC" ""
                        "PUBLIC_DEPS;PRIVATE_DEPS;TEST_LIBS" ${ARGN})
  set(lib mirn-${short})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  mirn_add_library(${lib} SOURCES ${srcs} PUBLIC_DEPS ${A_PUBLIC_DEPS} PRIVATE_DEPS ${A_PRIVATE_DEPS})

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    set(tsan_flag)
    if(A_TSAN)
      set(tsan_flag TSAN)
    endif()
    mirn_add_test(${lib}-tests SOURCES ${tests} LIBS ${lib} ${A_TEST_LIBS} ${tsan_flag})
  endif()
  if(TARGET ${lib}-tests AND A_TESTS_SEE_SRC)
    target_include_directories(${lib}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  if(TARGET ${lib}-tests AND A_TESTS_REPLAY_FUZZ)
    target_include_directories(${lib}-tests PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
    target_compile_definitions(${lib}-tests PRIVATE
      MIRN_FUZZ_CORPUS="${PROJECT_SOURCE_DIR}/fuzz/corpus")
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/${short}_*.cpp)
  foreach(f ${fuzzers})
    get_filename_component(n ${f} NAME_WE)
    mirn_add_fuzz(fuzz_${n} SOURCES ${f} LIBS ${lib})
  endforeach()

  file(GLOB benches CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/${short}_*.cpp)
  foreach(b ${benches})
    get_filename_component(n ${b} NAME_WE)
    mirn_add_bench(bench_${n} SOURCES ${b} LIBS ${lib} ${A_TEST_LIBS})
  endforeach()
endfunction()
