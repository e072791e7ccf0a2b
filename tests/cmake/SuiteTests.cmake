# Runs at test time, from each test executable's CTest include file: lists the executable's test
# suites and registers one CTest test per suite, run as `<exe> --gtest_filter=<Suite>.*`.
#
# Why suites rather than single tests: every test process loads Qt, FFmpeg and OpenCV with all
# their dependencies (about 170 shared libraries), which costs far more than most tests; one
# process per suite keeps CTest's parallelism and per-suite failure reports at a small fraction of
# the start-up cost.
#
# Tests are named "<TEST_PREFIX>.<Suite>", so suites of the same name in two executables stay apart.
# Expects TEST_EXECUTABLE, TEST_PREFIX, TEST_WORKING_DIR, TEST_TIMEOUT and CTEST_FILE.

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE listing
                ERROR_VARIABLE errors
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

# Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."); test
# lines are indented.
string(REGEX MATCHALL "(^|\n)[A-Za-z0-9_/]+\\." suite_lines "${listing}")
set(script "")
foreach(line IN LISTS suite_lines)
  string(STRIP "${line}" line)
  string(REGEX REPLACE "\\.$" "" suite "${line}")
  if(suite MATCHES "^DISABLED_")
    continue()
  endif()
  set(test "${TEST_PREFIX}.${suite}")
  string(APPEND script
         "add_test([==[${test}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${test}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
         " TIMEOUT ${TEST_TIMEOUT})\n")
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suites:\n${listing}")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
