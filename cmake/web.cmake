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
pkg_check_modules(ZLIB_EMBED REQUIRED IMPORTED_TARGET zlib)

set(ZUVOD_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
# Each build folder has its own copy of the built page, so that several
# builds of one tree never write the same files.
set(ZUVOD_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(ZUVOD_WEB_STAMP ${CMAKE_BINARY_DIR}/web-dist.stamp)
set(ZUVOD_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
# The back end's command table and the page's module generated from it (below).
set(ZUVOD_CONTRACT_FILE ${CMAKE_BINARY_DIR}/contract/commands.json)
set(ZUVOD_CONTRACT_MODULE ${ZUVOD_WEB_DIR}/src/api/commandTable.gen.ts)
# The page's script files by role, in the order of the policy's hash list:
# main bundle, shell event module, preview back end, shell call module; then
# the parts the page loads on demand (assets/part-*.js, see vite.config.ts).
set(ZUVOD_WEB_SCRIPTS --script index --script event --script backend --script core --parts part-)

# ---- the embedder, a host tool ----
add_executable(zuvod_embed ${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp)
target_compile_options(zuvod_embed PRIVATE ${ZUVOD_WARNINGS})
target_link_libraries(zuvod_embed PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::ZLIB_EMBED)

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
# The generated command module is named below as the output it is.
list(FILTER ZUVOD_WEB_INPUTS EXCLUDE REGEX "\\.gen\\.ts$")
list(APPEND ZUVOD_WEB_INPUTS
  ${ZUVOD_WEB_DIR}/index.html
  ${ZUVOD_WEB_DIR}/vite.config.ts
  ${ZUVOD_WEB_DIR}/tsconfig.json
  ${ZUVOD_WEB_DIR}/package.json
  ${ZUVOD_WEB_DIR}/package-lock.json
  ${ZUVOD_CONTRACT_MODULE})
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
set_tests_properties(web_embed_roundtrip PROPERTIES LABELS "shell;web")

# The page's command table is generated from the dispatcher's: zuvod_contract
# writes the bound commands as JSON (build/contract/commands.json) and
# scripts/contract-module.mjs turns that into src/api/commandTable.gen.ts
# (git-ignored), which the page's client, the preview back end and the
# page's checks import. Both steps rewrite their file only when its text
# changes, so a back-end change that leaves the table alone rebuilds no page.
find_program(ZUVOD_NODE node)
if(NOT ZUVOD_NODE)
  message(FATAL_ERROR "node not found: run scripts/setup")
endif()
add_executable(zuvod_contract ${CMAKE_SOURCE_DIR}/tools/contract/write_contract.cpp)
target_compile_options(zuvod_contract PRIVATE ${ZUVOD_WARNINGS})
target_link_libraries(zuvod_contract PRIVATE zuvod_app)
add_custom_command(
  OUTPUT ${ZUVOD_CONTRACT_FILE} ${ZUVOD_CONTRACT_MODULE}
  COMMAND zuvod_contract ${ZUVOD_CONTRACT_FILE}
  COMMAND ${ZUVOD_NODE} scripts/contract-module.mjs ${ZUVOD_CONTRACT_FILE} ${ZUVOD_CONTRACT_MODULE}
  DEPENDS zuvod_contract ${ZUVOD_WEB_DIR}/scripts/contract-module.mjs
  WORKING_DIRECTORY ${ZUVOD_WEB_DIR}
  COMMENT "Writing the command table for the front end"
  VERBATIM)

# The table the build wrote is the one the dispatcher binds now.
add_executable(shell_contract_file ${CMAKE_SOURCE_DIR}/tests/shell/contract_file.cpp)
target_compile_options(shell_contract_file PRIVATE ${ZUVOD_WARNINGS})
target_include_directories(shell_contract_file PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(shell_contract_file PRIVATE zuvod_app GTest::gtest GTest::gtest_main)
add_test(NAME web_contract_file COMMAND shell_contract_file)
set_tests_properties(web_contract_file PROPERTIES
  LABELS "shell;web"
  ENVIRONMENT "ZUVOD_CONTRACT_FILE=${ZUVOD_CONTRACT_FILE}")

add_test(NAME web_vitest
  COMMAND ${ZUVOD_WEB_DIR}/node_modules/.bin/vitest run
  WORKING_DIRECTORY ${ZUVOD_WEB_DIR})
set_tests_properties(web_vitest PROPERTIES
  LABELS "shell;web"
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
set_tests_properties(web_typecheck web_imports web_lint PROPERTIES LABELS "shell;web" ENVIRONMENT "NO_COLOR=1")
set_tests_properties(web_embed_roundtrip web_vitest web_typecheck web_lint PROPERTIES COST ${ZUVOD_COST_MINUTES})
