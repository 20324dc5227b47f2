# The desktop shell's loopback origin and everything around it except the
# window (app/shell/window*.cpp), which needs GTK and WebKit and is built on
# its own.
file(GLOB ZUVOD_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/shell/*.cpp)
list(FILTER ZUVOD_SHELL_SOURCES EXCLUDE REGEX ".*/window[^/]*\\.cpp$")

find_package(Threads REQUIRED)
# Boost.Beast on Boost.Asio, header-only: the origin's HTTP server. Only
# app/shell/origin_server.cpp includes them (they compile slowly).
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(ZUVOD_SHELL_BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(ZUVOD_SHELL_SODIUM REQUIRED IMPORTED_TARGET libsodium)

add_library(zuvod_shell STATIC ${ZUVOD_SHELL_SOURCES})
target_compile_options(zuvod_shell PRIVATE ${ZUVOD_WARNINGS})
target_include_directories(zuvod_shell PUBLIC ${CMAKE_SOURCE_DIR})
# zuvod_assets comes from the embedder's part and may be defined after this one.
target_link_libraries(zuvod_shell
  PUBLIC zuvod_core $<TARGET_NAME_IF_EXISTS:zuvod_app> $<TARGET_NAME_IF_EXISTS:zuvod_assets>
  PRIVATE Boost::headers PkgConfig::ZUVOD_SHELL_BROTLIDEC PkgConfig::ZUVOD_SHELL_SODIUM Threads::Threads)
