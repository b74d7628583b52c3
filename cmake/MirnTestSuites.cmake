# Run by ctest before the tests (see mirn_add_test): lists a test program's tests and registers
# one ctest test per GoogleTest suite, run as `program --gtest_filter=Suite.*`. A suite shares one
# process: starting a program that links the audio and video libraries costs a few hundred
# milliseconds on its own (the dynamic loader maps and relocates over a hundred libraries), which
# one process per test paid more than a thousand times in every build.
#
# A test is named after its program and suite, "mirn-gfx-tests.FuzzCorpus": two programs may hold
# suites of one name.
#
# Inputs: MIRN_TEST_NAME (the program's target name), MIRN_TEST_PROGRAM, MIRN_TEST_DIR (working folder), MIRN_TEST_LABEL, MIRN_TEST_TIMEOUT,
# MIRN_SUITES_FILE (the ctest script written here).
execute_process(
  COMMAND "${MIRN_TEST_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${MIRN_TEST_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${MIRN_TEST_PROGRAM} failed (${status}):\n"
                      "${listing}\n${listing_errors}")
endif()

# A suite line is its name and a dot at the start of the line, perhaps followed by a comment
# naming a type parameter; test lines are indented, and gtest_main's greeting has no final dot.
string(REPLACE "\n" ";" lines "${listing}")
set(content "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #]+)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(test "${MIRN_TEST_NAME}.${suite}")
    string(APPEND content
      "add_test([==[${test}]==] [==[${MIRN_TEST_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${MIRN_TEST_DIR}]==]"
      " LABELS ${MIRN_TEST_LABEL} TIMEOUT ${MIRN_TEST_TIMEOUT})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${MIRN_TEST_PROGRAM} lists no test suite:\n${listing}")
endif()
file(WRITE "${MIRN_SUITES_FILE}" "${content}")
