# The keychain helper: libsecret and the GLib stack under it live in a small
# program of their own, started by platform/keychain.cpp for each secret
# read, written or removed (platform/keychain_module.h), so the program
# links none of them and never maps them.
#
# Gives:
#   zuvod_keychain_helper  zadid-ize-keychain beside the program (and the
#                          tests and benchmarks, which sit in the same folder)
# and the test program_links_no_keychain (the program's own links).

pkg_check_modules(ZUVOD_SECRET REQUIRED IMPORTED_TARGET libsecret-1)

include(GNUInstallDirs)
# The helper's place in an installed tree, relative to the program's folder.
set(ZUVOD_KEYCHAIN_HELPER_DIR "../${CMAKE_INSTALL_LIBDIR}/zadid-ize")

add_executable(zuvod_keychain_helper ${CMAKE_SOURCE_DIR}/platform/keychain_module.cpp
                                     ${CMAKE_SOURCE_DIR}/platform/keychain_wire.cpp)
target_include_directories(zuvod_keychain_helper PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(zuvod_keychain_helper PRIVATE ${ZUVOD_WARNINGS})
set_target_properties(zuvod_keychain_helper PROPERTIES
  OUTPUT_NAME zadid-ize-keychain
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(zuvod_keychain_helper PRIVATE PkgConfig::ZUVOD_SECRET)
install(TARGETS zuvod_keychain_helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/zadid-ize)

if(TARGET zuvod_app)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/keychain.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               "ZUVOD_KEYCHAIN_HELPER_DIR=\"${ZUVOD_KEYCHAIN_HELPER_DIR}\"")
  # Whatever links the application can reach the keychain: the helper comes with it.
  add_dependencies(zuvod_app zuvod_keychain_helper)
endif()

if(TARGET zuvod_app)
  add_test(NAME program_links_no_keychain
           COMMAND sh ${CMAKE_SOURCE_DIR}/tests/tools/program_links_none_of.sh
                   $<TARGET_FILE:zadid-ize> $<TARGET_FILE:zuvod_keychain_helper>
                   [[lib(secret-1|glib-2\.0|gio-2\.0|gobject-2\.0)\.so]])
  set_tests_properties(program_links_no_keychain PROPERTIES LABELS shell)
endif()
