# The program zadid-ize: the application library, the loopback origin with
# the embedded front end, and the loader of the native window where it is
# built (the window itself is a module loaded when a window opens).
find_package(Threads REQUIRED)

add_executable(zadid-ize ${CMAKE_SOURCE_DIR}/app/main.cpp)
target_compile_options(zadid-ize PRIVATE ${ZUVOD_WARNINGS})
# The window's part may come after this one; the link resolves at generation
# time and brings ZUVOD_HAS_WINDOW along with it.
target_link_libraries(zadid-ize PRIVATE zuvod_app zuvod_shell $<TARGET_NAME_IF_EXISTS:zuvod_window_loader> Threads::Threads)
