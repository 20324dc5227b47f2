# cpp-httplib, Debian's shared library (TLS included), for the tests' loopback
# peers (a fake gateway, account service or feed, some of them https). The
# program itself holds none: its origin is served by Boost.Beast
# (cmake/shell.cmake).
pkg_check_modules(ZUVOD_PEER_HTTPLIB IMPORTED_TARGET cpp-httplib)
