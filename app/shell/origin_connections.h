// The open connections of the origin's server, found among the process's
// sockets, and the ending of the idle ones when it stops.
#pragma once

#include <functional>

namespace zuvod::shell::origin_connections {

// The connections the server holds: the sockets whose own address is our
// port (clients in this process, in tests, have ephemeral addresses of their
// own); `visit(fd, client_port)` for each. httplib does not hand them out.
void for_each_connection(int port, const std::function<void(int fd, int client_port)>& visit);

// httplib's workers wait out the keep-alive timeout on an idle kept-alive
// connection without looking at whether the server stopped, and the listener
// joins them before it returns; a browser always holds a few such
// connections. Ending the read side of the idle ones wakes them at once.
// Not of a connection still answering: httplib then takes it for closed by
// the client and drops the answer.
void end_reading_idle_connections(int port, const std::function<bool(int client_port)>& busy);

// Ends the connection from `client_port` after its answer: our side is ended
// and what the client still sends is dropped for up to half a second, so it
// can read the answer; a client that ends its side in that time is closed
// cleanly, any other is reset, unread bytes and all, while its descriptor
// stays open for the server to close (it then holds a socket of no
// connection). A plain shutdown would leave a sender that filled our window
// waiting minutes for it to open again; the reset ends its sending.
// For the worker that serves the connection only, between its reads.
void reset_connection(int port, int client_port);

}  // namespace zuvod::shell::origin_connections
