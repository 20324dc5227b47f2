# cpp-httplib twice, for two purposes:
#  - zuvod_httplib: the origin's server, compiled once from Debian's own
#    source of the library (scripts/fetch_httplib puts it in third_party/)
#    without its TLS, zlib and Brotli parts. The origin speaks plain HTTP on
#    loopback and sends its files already compressed, and Debian's shared
#    library would load and set up OpenSSL at every start of the program.
#    The copy is patched before it is split (httplib-request-head.patch):
#    a request's head is held to 32 KiB and 100 header lines while it is
#    read, a line to the library's own 8 KiB before it ends, and a refused
#    head ends its connection; a Range header is dropped unread, so no
#    answer goes out in parts (the library's range parser recursed on the
#    header's text, and its slicing never held a range to the body). A
#    connection keeps one stream for its life, so requests a client sends
#    without waiting for the answers are each read and answered in order
#    (a stream per request dropped what it had read ahead), and an answer
#    that says "Connection: close" ends its connection.
#  - PkgConfig::ZUVOD_PEER_HTTPLIB: Debian's shared library, TLS included, for
#    the tests' loopback peers that play an https service. Never linked into
#    anything that holds the origin: the two builds differ in layout.
set(ZUVOD_HTTPLIB_SOURCE ${CMAKE_SOURCE_DIR}/third_party/cpp-httplib)
if(NOT EXISTS ${ZUVOD_HTTPLIB_SOURCE}/httplib.h OR NOT EXISTS ${ZUVOD_HTTPLIB_SOURCE}/split.py)
  message(FATAL_ERROR "third_party/cpp-httplib is missing: run scripts/setup (or make setup)")
endif()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(Threads REQUIRED)
find_program(ZUVOD_PATCH patch REQUIRED)
set(ZUVOD_HTTPLIB_PATCH ${CMAKE_SOURCE_DIR}/cmake/httplib-request-head.patch)
set(ZUVOD_HTTPLIB_PATCHED ${CMAKE_BINARY_DIR}/third_party/httplib-patched)
set(ZUVOD_HTTPLIB_OUT ${CMAKE_BINARY_DIR}/third_party/httplib)
add_custom_command(
  OUTPUT ${ZUVOD_HTTPLIB_OUT}/httplib.h ${ZUVOD_HTTPLIB_OUT}/httplib.cc
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZUVOD_HTTPLIB_PATCHED}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZUVOD_HTTPLIB_PATCHED} ${ZUVOD_HTTPLIB_OUT}
  COMMAND ${CMAKE_COMMAND} -E copy ${ZUVOD_HTTPLIB_SOURCE}/httplib.h ${ZUVOD_HTTPLIB_SOURCE}/split.py
          ${ZUVOD_HTTPLIB_PATCHED}
  # No fuzz: a source the patch does not fit exactly fails the build
  # rather than being patched somewhere else.
  COMMAND ${ZUVOD_PATCH} --quiet --fuzz=0 --no-backup-if-mismatch -p1 -d ${ZUVOD_HTTPLIB_PATCHED}
          -i ${ZUVOD_HTTPLIB_PATCH}
  # split.py leaves an output newer than its input alone: it goes first.
  COMMAND ${CMAKE_COMMAND} -E rm -f ${ZUVOD_HTTPLIB_OUT}/httplib.h ${ZUVOD_HTTPLIB_OUT}/httplib.cc
  COMMAND ${Python3_EXECUTABLE} ${ZUVOD_HTTPLIB_PATCHED}/split.py -o ${ZUVOD_HTTPLIB_OUT}
  DEPENDS ${ZUVOD_HTTPLIB_SOURCE}/httplib.h ${ZUVOD_HTTPLIB_SOURCE}/split.py ${ZUVOD_HTTPLIB_PATCH}
  COMMENT "Patching cpp-httplib and splitting it into its declarations and one source file"
  VERBATIM)

add_library(zuvod_httplib STATIC ${ZUVOD_HTTPLIB_OUT}/httplib.cc)
target_include_directories(zuvod_httplib SYSTEM PUBLIC ${ZUVOD_HTTPLIB_OUT})
# poll() rather than select(), as Debian builds it: select() cannot watch a
# socket numbered past 1024. A listen backlog of the system's size rather than
# the library's 5: when a few hundred clients connect at once, the kernel
# drops the connections past the backlog's, and a page's call on one of them
# waited its retries of one, three and seven seconds.
target_compile_definitions(zuvod_httplib PUBLIC CPPHTTPLIB_USE_POLL CPPHTTPLIB_LISTEN_BACKLOG=1024)
target_link_libraries(zuvod_httplib PUBLIC Threads::Threads)

pkg_check_modules(ZUVOD_PEER_HTTPLIB IMPORTED_TARGET cpp-httplib)
