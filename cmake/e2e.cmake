# The browser tests: every tests/e2e/*.e2e.mjs is one CTest test (label e2e),
# run as `node --test <file>` against the built program served headless and
# driven by Debian's chromium through playwright-core (tests/e2e/harness.mjs).
# Each test picks its own free ports, so they may run in parallel.
#
# Where node or /usr/bin/chromium is missing at configure time the tests are
# still listed but report "skipped" (scripts/setup installs both).

find_program(ZUVOD_NODE node)
set(ZUVOD_CHROMIUM /usr/bin/chromium)
set(ZUVOD_E2E_ARTIFACTS ${CMAKE_BINARY_DIR}/e2e-artifacts)
set(ZUVOD_E2E_SKIP_CODE 77)

# A journey keeps a browser and the program busy at once: counted as two
# processors, so a parallel ctest never packs more of them than the cores
# can run without starving the page's timers. On two cores or fewer it
# counts as one: ctest starts a test of two processors only when every other
# test has ended, so the journeys would wait for the last unit test and then
# run one by one at the end. (`nproc`, as the Makefile's jobs, heeds the
# cores the build is given.)
execute_process(COMMAND nproc OUTPUT_VARIABLE ZUVOD_CORES OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZUVOD_CORES MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT ZUVOD_CORES QUERY NUMBER_OF_LOGICAL_CORES)
endif()
if(ZUVOD_CORES GREATER 2)
  set(ZUVOD_E2E_PROCESSORS 2)
else()
  set(ZUVOD_E2E_PROCESSORS 1)
endif()

function(zuvod_e2e file)
  get_filename_component(name ${file} NAME)
  string(REGEX REPLACE "\\.e2e\\.mjs$" "" stem ${name})
  set(test e2e_${stem})
  if(ZUVOD_NODE AND EXISTS ${ZUVOD_CHROMIUM})
    add_test(NAME ${test} COMMAND ${ZUVOD_NODE} --test ${file} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "ZUVOD_BIN=$<TARGET_FILE:zadid-ize>;ZUVOD_FAKE_ACCOUNT=$<TARGET_FILE:fake_account>;ZUVOD_E2E_ARTIFACTS=${ZUVOD_E2E_ARTIFACTS};NO_COLOR=1")
  else()
    add_test(NAME ${test}
             COMMAND sh -c "echo 'skipped: node or ${ZUVOD_CHROMIUM} not found (run scripts/setup)'; exit ${ZUVOD_E2E_SKIP_CODE}")
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE ${ZUVOD_E2E_SKIP_CODE})
  endif()
  set_tests_properties(${test} PROPERTIES LABELS e2e TIMEOUT 900 RUN_SERIAL FALSE
                                           PROCESSORS ${ZUVOD_E2E_PROCESSORS} COST ${ZUVOD_COST_LONG})
endfunction()

file(GLOB ZUVOD_E2E_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.e2e.mjs)
foreach(file IN LISTS ZUVOD_E2E_FILES)
  zuvod_e2e(${file})
endforeach()
