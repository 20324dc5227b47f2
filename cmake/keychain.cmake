# The keychain module: libsecret and the GLib stack under it, loaded by
# app/platform/keychain.cpp the first time a secret is read, written or
# removed (app/platform/keychain_module.h), so the program links none of
# them and a run that never touches the keychain never loads them.
#
# Gives:
#   zuvod_keychain_module  zadid-ize-keychain.so beside the program (and the
#                          tests and benchmarks, which sit in the same folder)
# and the test program_links_no_keychain (the program's own links).

pkg_check_modules(ZUVOD_SECRET REQUIRED IMPORTED_TARGET libsecret-1)

include(GNUInstallDirs)
# The module's place in an installed tree, relative to the program's folder.
set(ZUVOD_KEYCHAIN_MODULE_DIR "../${CMAKE_INSTALL_LIBDIR}/zadid-ize")

add_library(zuvod_keychain_module MODULE ${CMAKE_SOURCE_DIR}/app/platform/keychain_module.cpp)
target_include_directories(zuvod_keychain_module PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(zuvod_keychain_module PRIVATE ${ZUVOD_WARNINGS})
set_target_properties(zuvod_keychain_module PROPERTIES
  PREFIX ""
  OUTPUT_NAME zadid-ize-keychain
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(zuvod_keychain_module PRIVATE PkgConfig::ZUVOD_SECRET)
if(NOT ZUVOD_SANITIZE)
  # A symbol left for the program to supply would fail only at the first
  # keychain call; here it fails the build.
  target_link_options(zuvod_keychain_module PRIVATE -Wl,--no-undefined)
endif()
install(TARGETS zuvod_keychain_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zadid-ize)

if(TARGET zuvod_app)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/app/platform/keychain.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               "ZUVOD_KEYCHAIN_MODULE_DIR=\"${ZUVOD_KEYCHAIN_MODULE_DIR}\"")
  # Whatever links the application can reach the keychain: the module comes with it.
  add_dependencies(zuvod_app zuvod_keychain_module)
endif()

if(TARGET zuvod_app)
  add_test(NAME program_links_no_keychain
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/app/program_links_keychain.sh
                   $<TARGET_FILE:zadid-ize> $<TARGET_FILE:zuvod_keychain_module>)
  set_tests_properties(program_links_no_keychain PROPERTIES LABELS shell)
endif()
