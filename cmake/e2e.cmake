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
  # A journey keeps a browser and the program busy at once: counted as two
  # processors, so a parallel ctest never packs more of them than the cores
  # can run without starving the page's timers.
  set_tests_properties(${test} PROPERTIES LABELS e2e TIMEOUT 900 RUN_SERIAL FALSE PROCESSORS 2 COST ${ZUVOD_COST_LONG})
endfunction()

file(GLOB ZUVOD_E2E_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.e2e.mjs)
foreach(file IN LISTS ZUVOD_E2E_FILES)
  zuvod_e2e(${file})
endforeach()
