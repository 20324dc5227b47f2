# The native window (GTK 3 + WebKitGTK 4.1), built only where both are found.
#
# The window's code and its libraries go into a module the program loads only
# when it opens a window (app/shell/window_module.h), so the program links
# none of them and a headless run never loads them.
#
# Gives, when found:
#   zuvod_window         the window's code (app/shell/window.{h,cpp}), linked
#                        into the module and the window tests
#   zuvod_window_module  zadid-ize-window.so beside the program
#   zuvod_window_loader  what the program links: finds and loads the module;
#                        brings ZUVOD_HAS_WINDOW=1 along, so the program only
#                        needs
#                          target_link_libraries(<program> PRIVATE
#                            $<TARGET_NAME_IF_EXISTS:zuvod_window_loader>)
#                        and checks ZUVOD_HAS_WINDOW in its sources.
# and the tests: window_rules (no display), window_smoke, window_page and
# window_preheat (label e2e, under xvfb-run and dbus-run-session),
# window_engine (the same, also labelled shell), window_plan (the same, on a
# laptop's screen), program_links_no_window (the program's own links).

pkg_check_modules(ZUVOD_WEBKIT IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)

if(NOT ZUVOD_WEBKIT_FOUND)
  message(STATUS "window: webkit2gtk-4.1 / gtk+-3.0 not found; building without the native window")
  return()
endif()

include(GNUInstallDirs)
# The module's place in an installed tree, relative to the program's folder.
set(ZUVOD_WINDOW_MODULE_DIR "../${CMAKE_INSTALL_LIBDIR}/zadid-ize")

add_library(zuvod_window_flag INTERFACE)
target_compile_definitions(zuvod_window_flag INTERFACE ZUVOD_HAS_WINDOW=1)

add_library(zuvod_window STATIC ${CMAKE_SOURCE_DIR}/app/shell/window.cpp)
target_include_directories(zuvod_window PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zuvod_window PRIVATE ${ZUVOD_WARNINGS})
# Built into the module, which shows only its entry point.
set_target_properties(zuvod_window PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(zuvod_window PRIVATE PkgConfig::ZUVOD_WEBKIT)

add_library(zuvod_window_module MODULE ${CMAKE_SOURCE_DIR}/app/shell/window_entry.cpp)
target_compile_options(zuvod_window_module PRIVATE ${ZUVOD_WARNINGS})
set_target_properties(zuvod_window_module PROPERTIES
  PREFIX ""
  OUTPUT_NAME zadid-ize-window
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(zuvod_window_module PRIVATE zuvod_window PkgConfig::ZUVOD_WEBKIT)
if(NOT ZUVOD_SANITIZE)
  # A symbol left for the program to supply would fail only at the moment a
  # window opens; here it fails the build.
  target_link_options(zuvod_window_module PRIVATE -Wl,--no-undefined)
endif()
install(TARGETS zuvod_window_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zadid-ize)

add_library(zuvod_window_loader STATIC ${CMAKE_SOURCE_DIR}/app/shell/window_loader.cpp)
target_include_directories(zuvod_window_loader PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zuvod_window_loader PRIVATE ${ZUVOD_WARNINGS})
target_compile_definitions(zuvod_window_loader PRIVATE ZUVOD_WINDOW_MODULE_DIR="${ZUVOD_WINDOW_MODULE_DIR}")
# It finds and loads the module through platform/ (loader, env, program), which
# lives in the application library.
target_link_libraries(zuvod_window_loader PUBLIC zuvod_window_flag PRIVATE zuvod_app fmt::fmt)
# A program that can open a window is built with the module it opens it from.
add_dependencies(zuvod_window_loader zuvod_window_module)

# The benchmarks' bare web view of the same engine (bench/webview_driver.cpp),
# built with the program so that a change which breaks it shows at once.
add_executable(webview_driver ${CMAKE_SOURCE_DIR}/bench/webview_driver.cpp)
target_compile_options(webview_driver PRIVATE ${ZUVOD_WARNINGS})
target_link_libraries(webview_driver PRIVATE PkgConfig::ZUVOD_WEBKIT)

# ---- tests ----
enable_testing()
find_package(GTest REQUIRED)
pkg_check_modules(ZUVOD_WINDOW_HTTPLIB IMPORTED_TARGET cpp-httplib)
pkg_check_modules(ZUVOD_WINDOW_XTEST IMPORTED_TARGET xtst x11)

add_executable(window_rules ${CMAKE_SOURCE_DIR}/tests/window/window_rules_test.cpp)
target_compile_options(window_rules PRIVATE ${ZUVOD_WARNINGS})
target_link_libraries(window_rules PRIVATE zuvod_window zuvod_window_loader GTest::gtest GTest::gtest_main)
add_test(NAME window_rules COMMAND window_rules)
set_tests_properties(window_rules PROPERTIES LABELS shell)

find_program(ZUVOD_XVFB_RUN xvfb-run)
find_program(ZUVOD_DBUS_RUN_SESSION dbus-run-session)

# A window test on its own X screen (`screen`: "WxHxD") with a private
# session bus that plays the desktop portal and ends with the test; no
# accessibility bus, which would start a daemon that outlives the test. Two
# `xvfb-run -a` started together can pick the same display number, so the
# window tests take turns with the screen. GTK and WebKit keep process-wide
# caches that the leak checker would count.
function(zuvod_window_test name screen timeout labels)
  add_test(NAME ${name}
           COMMAND ${ZUVOD_XVFB_RUN} -a -s "-screen 0 ${screen}"
                   ${ZUVOD_DBUS_RUN_SESSION} -- $<TARGET_FILE:${name}>)
  set(environment NO_AT_BRIDGE=1 GTK_A11Y=none)
  if(ZUVOD_SANITIZE)
    list(APPEND environment ASAN_OPTIONS=detect_leaks=0)
  endif()
  # Their turns with the screen make one long chain, which starts first (the
  # costs are set in CMakeLists.txt).
  set_tests_properties(${name} PROPERTIES
    LABELS "${labels}"
    RESOURCE_LOCK xvfb
    COST ${ZUVOD_COST_CHAIN}
    TIMEOUT ${timeout}
    ENVIRONMENT "${environment}")
endfunction()

if(ZUVOD_XVFB_RUN AND ZUVOD_DBUS_RUN_SESSION AND ZUVOD_WINDOW_HTTPLIB_FOUND AND ZUVOD_WINDOW_XTEST_FOUND)
  add_executable(window_smoke ${CMAKE_SOURCE_DIR}/tests/window/window_smoke_test.cpp)
  target_compile_options(window_smoke PRIVATE ${ZUVOD_WARNINGS})
  target_include_directories(window_smoke PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(window_smoke PRIVATE ZUVOD_ARTIFACTS="${CMAKE_BINARY_DIR}/e2e-artifacts")
  # The test reaches the window itself (resize, close) through GTK and
  # presses the pointer through the X test extension.
  target_link_libraries(window_smoke PRIVATE zuvod_window PkgConfig::ZUVOD_WEBKIT PkgConfig::ZUVOD_WINDOW_HTTPLIB
                                             PkgConfig::ZUVOD_WINDOW_XTEST
                                             GTest::gtest GTest::gtest_main)
  zuvod_window_test(window_smoke 1920x1200x24 600 e2e)

  # The program itself, its real page and its module, under a screen smaller
  # than the window's default size (as a small laptop's).
  pkg_check_modules(ZUVOD_WINDOW_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
  add_executable(window_page ${CMAKE_SOURCE_DIR}/tests/window/window_page_test.cpp)
  target_compile_options(window_page PRIVATE ${ZUVOD_WARNINGS})
  target_compile_definitions(window_page PRIVATE
    ZUVOD_PROGRAM="$<TARGET_FILE:zadid-ize>"
    ZUVOD_ARTIFACTS="${CMAKE_BINARY_DIR}/e2e-artifacts")
  target_include_directories(window_page PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(window_page PRIVATE PkgConfig::ZUVOD_WINDOW_PIXBUF PkgConfig::ZUVOD_WINDOW_XTEST
                                            GTest::gtest GTest::gtest_main)
  add_dependencies(window_page zadid-ize)
  zuvod_window_test(window_page 1280x800x24 900 e2e)

  # The program's window when its page's engine is killed: during a roast,
  # and again and again.
  add_executable(window_engine ${CMAKE_SOURCE_DIR}/tests/window/window_engine_test.cpp)
  target_compile_options(window_engine PRIVATE ${ZUVOD_WARNINGS})
  target_compile_definitions(window_engine PRIVATE
    ZUVOD_PROGRAM="$<TARGET_FILE:zadid-ize>"
    ZUVOD_ARTIFACTS="${CMAKE_BINARY_DIR}/e2e-artifacts")
  target_include_directories(window_engine PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  # The window's rules for giving up (app/shell/window.h) come with its code.
  target_link_libraries(window_engine PRIVATE zuvod_window PkgConfig::ZUVOD_WEBKIT PkgConfig::ZUVOD_WINDOW_PIXBUF
                                              PkgConfig::ZUVOD_WINDOW_XTEST nlohmann_json::nlohmann_json fmt::fmt
                                              GTest::gtest GTest::gtest_main)
  add_dependencies(window_engine zadid-ize)
  zuvod_window_test(window_engine 1280x800x24 900 "e2e;shell")

  # The program's window on a laptop's 1366×768 screen, preheating a roast:
  # the live page's controls inside the window.
  add_executable(window_preheat ${CMAKE_SOURCE_DIR}/tests/window/window_preheat_test.cpp)
  target_compile_options(window_preheat PRIVATE ${ZUVOD_WARNINGS})
  target_compile_definitions(window_preheat PRIVATE
    ZUVOD_PROGRAM="$<TARGET_FILE:zadid-ize>"
    ZUVOD_ARTIFACTS="${CMAKE_BINARY_DIR}/e2e-artifacts")
  target_include_directories(window_preheat PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(window_preheat PRIVATE PkgConfig::ZUVOD_WINDOW_PIXBUF PkgConfig::ZUVOD_WINDOW_XTEST
                                               nlohmann_json::nlohmann_json fmt::fmt GTest::gtest GTest::gtest_main)
  add_dependencies(window_preheat zadid-ize)
  zuvod_window_test(window_preheat 1366x768x24 600 e2e)

  # The plan page in the window on a laptop's screen: the window's code run
  # in the test (so it can read the page's boxes) on the program's page.
  add_executable(window_plan ${CMAKE_SOURCE_DIR}/tests/window/window_plan_test.cpp)
  target_compile_options(window_plan PRIVATE ${ZUVOD_WARNINGS})
  target_compile_definitions(window_plan PRIVATE
    ZUVOD_PROGRAM="$<TARGET_FILE:zadid-ize>"
    ZUVOD_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZUVOD_ARTIFACTS="${CMAKE_BINARY_DIR}/e2e-artifacts")
  target_include_directories(window_plan PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(window_plan PRIVATE zuvod_window PkgConfig::ZUVOD_WEBKIT PkgConfig::ZUVOD_WINDOW_PIXBUF
                                            PkgConfig::ZUVOD_WINDOW_XTEST nlohmann_json::nlohmann_json fmt::fmt
                                            GTest::gtest GTest::gtest_main)
  add_dependencies(window_plan zadid-ize)
  zuvod_window_test(window_plan 1366x768x24 900 e2e)
else()
  message(STATUS "window: xvfb-run, dbus-run-session, cpp-httplib or xtst not found; the window smoke test is not registered")
endif()

# The program links none of the window's libraries.
add_test(NAME program_links_no_window
         COMMAND sh ${CMAKE_SOURCE_DIR}/tests/tools/program_links_none_of.sh
                 $<TARGET_FILE:zadid-ize> $<TARGET_FILE:zuvod_window_module>
                 [[lib(gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|soup-3)]])
set_tests_properties(program_links_no_window PROPERTIES LABELS shell)
