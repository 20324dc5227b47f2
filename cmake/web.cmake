# The front end: web/ is built by Vite, and tools/embed turns the result into
# the zuvod_assets library (a Brotli-compressed table of every file plus the
# script hashes of the security policy).
#
# npm runs only when web/ changed: the Vite build is a custom command whose
# inputs are the page's sources, and `npm ci` runs only when node_modules is
# missing or older than the lock file.

find_program(ZUVOD_NPM npm)
if(NOT ZUVOD_NPM)
  message(FATAL_ERROR "npm not found: run scripts/setup")
endif()
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)

set(ZUVOD_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
# Each build folder has its own copy of the built page, so that several
# builds of one tree never write the same files.
set(ZUVOD_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(ZUVOD_WEB_STAMP ${CMAKE_BINARY_DIR}/web-dist.stamp)
set(ZUVOD_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
# The page's script files by role, in the order of the policy's hash list:
# main bundle, shell event module, preview back end, shell call module; then
# the parts the page loads on demand (assets/part-*.js, see vite.config.ts).
set(ZUVOD_WEB_SCRIPTS --script index --script event --script backend --script core --parts part-)

# ---- the embedder, a host tool ----
add_executable(zuvod_embed ${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp)
target_compile_options(zuvod_embed PRIVATE ${ZUVOD_WARNINGS})
target_link_libraries(zuvod_embed PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)

# ---- node_modules, installed from the lock file ----
# npm rewrites node_modules/.package-lock.json on every install, so a tree
# older than the lock file is stale. The stamp lives in the build folder:
# cleaning a build never forces a reinstall.
set(ZUVOD_WEB_MODULES_STAMP ${CMAKE_BINARY_DIR}/web-modules.stamp)
add_custom_command(
  OUTPUT ${ZUVOD_WEB_MODULES_STAMP}
  COMMAND sh -c "if [ ! -e node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \"$1\" ci --no-audit --no-fund --loglevel=error; fi" sh ${ZUVOD_NPM}
  COMMAND ${CMAKE_COMMAND} -E touch ${ZUVOD_WEB_MODULES_STAMP}
  DEPENDS ${ZUVOD_WEB_DIR}/package.json ${ZUVOD_WEB_DIR}/package-lock.json
  WORKING_DIRECTORY ${ZUVOD_WEB_DIR}
  COMMENT "Checking the front end's packages"
  VERBATIM)

# ---- the page, built by Vite ----
file(GLOB_RECURSE ZUVOD_WEB_INPUTS CONFIGURE_DEPENDS
  ${ZUVOD_WEB_DIR}/src/*
  ${ZUVOD_WEB_DIR}/public/*)
list(FILTER ZUVOD_WEB_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND ZUVOD_WEB_INPUTS
  ${ZUVOD_WEB_DIR}/index.html
  ${ZUVOD_WEB_DIR}/vite.config.ts
  ${ZUVOD_WEB_DIR}/tsconfig.json
  ${ZUVOD_WEB_DIR}/package.json
  ${ZUVOD_WEB_DIR}/package-lock.json)
add_custom_command(
  OUTPUT ${ZUVOD_WEB_STAMP}
  COMMAND ${ZUVOD_NPM} run --silent build -- --logLevel warn --outDir ${ZUVOD_WEB_DIST} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${ZUVOD_WEB_STAMP}
  DEPENDS ${ZUVOD_WEB_INPUTS} ${ZUVOD_WEB_MODULES_STAMP}
  WORKING_DIRECTORY ${ZUVOD_WEB_DIR}
  COMMENT "Building the front end (vite build)"
  VERBATIM)

# ---- the embedded table ----
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated)
add_custom_command(
  OUTPUT ${ZUVOD_ASSETS_SOURCE}
  COMMAND zuvod_embed --dist ${ZUVOD_WEB_DIST} --out ${ZUVOD_ASSETS_SOURCE} ${ZUVOD_WEB_SCRIPTS}
  DEPENDS zuvod_embed ${ZUVOD_WEB_STAMP}
  COMMENT "Embedding the front end"
  VERBATIM)
add_library(zuvod_assets STATIC ${ZUVOD_ASSETS_SOURCE})
target_include_directories(zuvod_assets PUBLIC ${CMAKE_SOURCE_DIR})

# ---- tests ----
add_executable(zuvod_embed_dump ${CMAKE_SOURCE_DIR}/tests/tools/embed_dump.cpp)
target_compile_options(zuvod_embed_dump PRIVATE ${ZUVOD_WARNINGS})
target_link_libraries(zuvod_embed_dump PRIVATE zuvod_assets PkgConfig::BROTLI)

enable_testing()
add_test(NAME web_embed_roundtrip
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/tools/embed_test.sh
    $<TARGET_FILE:zuvod_embed> $<TARGET_FILE:zuvod_embed_dump> ${ZUVOD_WEB_DIST}
    ${CMAKE_CXX_COMPILER} ${CMAKE_SOURCE_DIR})
set_tests_properties(web_embed_roundtrip PROPERTIES LABELS shell)

# The page's command client is checked against the commands the back end
# binds: a shell test writes their table first, and the page's tests read it
# (and fail when it is missing).
set(ZUVOD_CONTRACT_FILE ${CMAKE_BINARY_DIR}/contract/commands.json)
add_executable(shell_contract_writer ${CMAKE_SOURCE_DIR}/tests/shell/contract_writer.cpp)
target_compile_options(shell_contract_writer PRIVATE ${ZUVOD_WARNINGS})
target_include_directories(shell_contract_writer PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(shell_contract_writer PRIVATE zuvod_shell GTest::gtest GTest::gtest_main)
add_test(NAME web_contract_file COMMAND shell_contract_writer)
set_tests_properties(web_contract_file PROPERTIES
  LABELS shell
  FIXTURES_SETUP web_contract
  ENVIRONMENT "ZUVOD_CONTRACT_FILE=${ZUVOD_CONTRACT_FILE}")

add_test(NAME web_vitest
  COMMAND ${ZUVOD_WEB_DIR}/node_modules/.bin/vitest run
  WORKING_DIRECTORY ${ZUVOD_WEB_DIR})
set_tests_properties(web_vitest PROPERTIES
  LABELS shell
  FIXTURES_REQUIRED web_contract
  ENVIRONMENT "CI=true;NO_COLOR=1;ZUVOD_CONTRACT_FILE=${ZUVOD_CONTRACT_FILE}")

# ---- the front end's checkable rules ----
# Type errors, broken import rules and broken rules of hooks (web/eslint.config.js)
# fail `make test` like any other fault. All read web/ in place, with the
# packages from node_modules.
add_test(NAME web_typecheck
  COMMAND ${ZUVOD_WEB_DIR}/node_modules/.bin/tsc --noEmit -p .
  WORKING_DIRECTORY ${ZUVOD_WEB_DIR})
add_test(NAME web_imports
  COMMAND ${ZUVOD_NPM} run --silent lint:imports
  WORKING_DIRECTORY ${ZUVOD_WEB_DIR})
add_test(NAME web_lint
  COMMAND ${ZUVOD_NPM} run --silent lint
  WORKING_DIRECTORY ${ZUVOD_WEB_DIR})
set_tests_properties(web_typecheck web_imports web_lint PROPERTIES LABELS shell ENVIRONMENT "NO_COLOR=1")
