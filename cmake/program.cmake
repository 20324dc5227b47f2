# The program zadid-ize: the application library, the loopback origin with
# the embedded front end, and the loader of the native window where it is
# built (the window itself is a module loaded when a window opens).
find_package(Threads REQUIRED)

add_executable(zadid-ize ${CMAKE_SOURCE_DIR}/app/main.cpp)
target_compile_options(zadid-ize PRIVATE ${ZUVOD_WARNINGS})
# The window's part may come after this one; the link resolves at generation
# time and brings ZUVOD_HAS_WINDOW along with it.
target_link_libraries(zadid-ize PRIVATE zuvod_app zuvod_shell $<TARGET_NAME_IF_EXISTS:zuvod_window_loader> Threads::Threads)

# Two programs for the update tests, built from the same main with a test
# hook that takes the update channel from the environment: the running build
# (0.1.0) and the newer one its package carries (0.2.0).
foreach(variant IN ITEMS "feedtest;0.1.0" "feedtest-next;0.2.0")
  list(GET variant 0 suffix)
  list(GET variant 1 version)
  add_executable(zadid-ize-${suffix} ${CMAKE_SOURCE_DIR}/app/main.cpp)
  target_compile_options(zadid-ize-${suffix} PRIVATE ${ZUVOD_WARNINGS})
  target_compile_definitions(zadid-ize-${suffix} PRIVATE ZUVOD_TEST_UPDATE_FEED=1 ZUVOD_TEST_VERSION="${version}")
  target_link_libraries(zadid-ize-${suffix} PRIVATE zuvod_app zuvod_shell Threads::Threads)
endforeach()

# The program loads no TLS library at start: the origin speaks plain HTTP on
# loopback, and outgoing https waits in the network module (which links it,
# so that the pattern is known to match) until the first request.
add_test(NAME program_links_no_tls
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/tools/program_links_none_of.sh
                 $<TARGET_FILE:zadid-ize> $<TARGET_FILE:zuvod_net_module> "libssl\\.so|libcrypto\\.so")
set_tests_properties(program_links_no_tls PROPERTIES LABELS shell)
