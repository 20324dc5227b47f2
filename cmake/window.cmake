# The native window (GTK 3 + WebKitGTK 4.1), built only where both are found.
#
# Gives, when found:
#   zuvod_window       the window library (app/shell/window.{h,cpp})
#   zuvod_window_flag  an INTERFACE target carrying ZUVOD_HAS_WINDOW=1; linking
#                      zuvod_window brings it along, so the program only needs
#                        if(TARGET zuvod_window)
#                          target_link_libraries(<program> PRIVATE zuvod_window)
#                        endif()
#                      and checks ZUVOD_HAS_WINDOW in its sources.
# and two tests: window_rules (no display) and window_smoke (label e2e, under
# xvfb-run and dbus-run-session).

pkg_check_modules(ZUVOD_WEBKIT IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

if(NOT ZUVOD_WEBKIT_FOUND)
  message(STATUS "window: webkit2gtk-4.1 / gtk+-3.0 not found; building without the native window")
  return()
endif()

add_library(zuvod_window_flag INTERFACE)
target_compile_definitions(zuvod_window_flag INTERFACE ZUVOD_HAS_WINDOW=1)

add_library(zuvod_window STATIC ${CMAKE_SOURCE_DIR}/app/shell/window.cpp)
target_include_directories(zuvod_window PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zuvod_window PRIVATE ${ZUVOD_WARNINGS})
target_link_libraries(zuvod_window PUBLIC zuvod_window_flag PRIVATE PkgConfig::ZUVOD_WEBKIT)

# ---- tests ----
enable_testing()
find_package(GTest REQUIRED)
pkg_check_modules(ZUVOD_WINDOW_HTTPLIB IMPORTED_TARGET cpp-httplib)
pkg_check_modules(ZUVOD_WINDOW_XTEST IMPORTED_TARGET xtst x11)

add_executable(window_rules ${CMAKE_SOURCE_DIR}/tests/window/window_rules_test.cpp)
target_compile_options(window_rules PRIVATE ${ZUVOD_WARNINGS})
target_link_libraries(window_rules PRIVATE zuvod_window GTest::gtest GTest::gtest_main)
add_test(NAME window_rules COMMAND window_rules)
set_tests_properties(window_rules PROPERTIES LABELS shell)

find_program(ZUVOD_XVFB_RUN xvfb-run)
find_program(ZUVOD_DBUS_RUN_SESSION dbus-run-session)
if(ZUVOD_XVFB_RUN AND ZUVOD_DBUS_RUN_SESSION AND ZUVOD_WINDOW_HTTPLIB_FOUND AND ZUVOD_WINDOW_XTEST_FOUND)
  add_executable(window_smoke ${CMAKE_SOURCE_DIR}/tests/window/window_smoke_test.cpp)
  target_compile_options(window_smoke PRIVATE ${ZUVOD_WARNINGS})
  target_include_directories(window_smoke PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # The test reaches the window itself (resize, close) through GTK and
  # presses the pointer through the X test extension.
  target_link_libraries(window_smoke PRIVATE zuvod_window PkgConfig::ZUVOD_WEBKIT PkgConfig::ZUVOD_WINDOW_HTTPLIB
                                             PkgConfig::ZUVOD_WINDOW_XTEST
                                             GTest::gtest GTest::gtest_main)
  # A private session bus (ended with the test) plays the desktop portal; no
  # accessibility bus, which would start a daemon that outlives the test.
  add_test(NAME window_smoke
           COMMAND ${ZUVOD_XVFB_RUN} -a -s "-screen 0 1920x1200x24"
                   ${ZUVOD_DBUS_RUN_SESSION} -- $<TARGET_FILE:window_smoke>)
  set_tests_properties(window_smoke PROPERTIES
    LABELS e2e
    TIMEOUT 600
    ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none")
  if(ZUVOD_SANITIZE)
    # GTK and WebKit keep process-wide caches that the leak checker counts.
    set_tests_properties(window_smoke PROPERTIES ENVIRONMENT "NO_AT_BRIDGE=1;GTK_A11Y=none;ASAN_OPTIONS=detect_leaks=0")
  endif()
else()
  message(STATUS "window: xvfb-run, dbus-run-session, cpp-httplib or xtst not found; the window smoke test is not registered")
endif()
