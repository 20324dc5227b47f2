# The network module: the libcurl transport of platform/http.h and the
# libraries libcurl brings (TLS, Kerberos, LDAP, ssh, HTTP/2 …), loaded by
# the program the first time it sends a request or reads an address
# (platform/http_module.h), so the program links none of them and a
# session that never goes online never maps them.
#
# Gives:
#   zuvod_net_module    zadid-ize-net.so beside the program (and beside the
#                       tests, which load it the same way)
# and the test program_links_no_curl (the program's own links).

pkg_check_modules(ZUVOD_CURL REQUIRED IMPORTED_TARGET libcurl)

include(GNUInstallDirs)
# The module's place in an installed tree, relative to the program's folder.
set(ZUVOD_NET_MODULE_DIR "../${CMAKE_INSTALL_LIBDIR}/zadid-ize")

add_library(zuvod_net_module MODULE ${CMAKE_SOURCE_DIR}/platform/http_curl.cpp)
target_include_directories(zuvod_net_module PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(zuvod_net_module PRIVATE ${ZUVOD_WARNINGS})
set_target_properties(zuvod_net_module PROPERTIES
  PREFIX ""
  OUTPUT_NAME zadid-ize-net
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(zuvod_net_module PRIVATE PkgConfig::ZUVOD_CURL)
if(NOT ZUVOD_SANITIZE)
  # A symbol left for the program to supply would fail only at the first
  # request; here it fails the build.
  target_link_options(zuvod_net_module PRIVATE -Wl,--no-undefined)
endif()
install(TARGETS zuvod_net_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zadid-ize)

if(TARGET zuvod_app)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/platform/http.cpp APPEND PROPERTY COMPILE_DEFINITIONS
               "ZUVOD_NET_MODULE_DIR=\"${ZUVOD_NET_MODULE_DIR}\"")
  target_link_libraries(zuvod_app PRIVATE ${CMAKE_DL_LIBS})
  # Whatever links the application (the program, every test) is built with
  # the module it loads.
  add_dependencies(zuvod_app zuvod_net_module)
endif()

# The program links no libcurl; the module does (checked too, so that the
# pattern is known to match).
# (program.cmake comes later; the target resolves at generation time.)
add_test(NAME program_links_no_curl
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/tools/program_links_none_of.sh
                 $<TARGET_FILE:zadid-ize> $<TARGET_FILE:zuvod_net_module> libcurl)
set_tests_properties(program_links_no_curl PROPERTIES LABELS shell)
