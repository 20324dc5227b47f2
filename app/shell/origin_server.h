// The origin's HTTP server: connections accepted and read on one thread of
// its own without blocking, so a connection that is silent, trickles its
// head or reads its answer slowly costs a socket and a small buffer, never a
// thread. Each request is handed to the origin with its own connection
// (`Exchange`), which carries what the origin decided about it (its answer,
// the time that answer may take, whether the connection ends after it), so
// a refusal, a linger or a reset reaches only the connection that earned it.
//
// Every connection owes its next request's head within a few seconds of its
// opening or of its previous answer; the head is held to HeadScan's caps as
// it arrives; a body is read only when the origin asks for it, through the
// cap it gives, and ends the connection when it stalls. A connection that
// ends after its answer first stops sending, then drops what the client
// still sends for up to half a second, so the client reads the answer, and
// is reset if the client is still sending then.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/shell/origin_answers.h"
#include "app/shell/origin_body.h"
#include "app/shell/origin_request.h"
#include "core/result.h"

namespace zuvod::shell {

// One request on its connection, from its head being in until its answer
// has gone out. Held by the origin while it works on the request.
class Exchange {
 public:
  virtual ~Exchange() = default;

  virtual const Request& request() const = 0;

  // Reads the body through `cap` (whatever coding carries it); `done` runs
  // on the server's thread.
  virtual void read_body(std::size_t cap, std::function<void(origin_body::Body)> done) = 0;

  // `done(true)` once the answer is written whole, `done(false)` when the
  // connection ends before: called exactly once. Set before answering.
  virtual void on_delivered(std::function<void(bool delivered)> done) = 0;

  // The answer must be written whole within `longest` of this call, or the
  // connection ends.
  virtual void limit_answer(std::chrono::steady_clock::duration longest) = 0;

  // Sends the answer; from any thread, once. A streamed answer sends its
  // head only, and its chunks follow through send_chunk.
  virtual void answer(origin_answers::Response response) = 0;

  // A chunk of a streamed answer, written before this returns (from a thread
  // other than the server's); false when the connection has ended, or the
  // client took longer than a few seconds to read it.
  virtual bool send_chunk(const std::string& text) = 0;

  // Ends a streamed answer and its connection.
  virtual void end_stream() = 0;

  // Ends the connection without an answer.
  virtual void end_unanswered() = 0;
};

class OriginServer {
 public:
  using Handler = std::function<void(std::shared_ptr<Exchange>)>;

  // Listens on 127.0.0.1:`port` (0: a free port).
  static Result<std::unique_ptr<OriginServer>> listen(int port);
  virtual ~OriginServer() = default;

  virtual int port() const = 0;

  // Starts serving on a thread of its own; `handler` gets every request
  // whose head is in and within the caps, on that thread.
  virtual Status serve(Handler handler) = 0;

  // Takes no more connections and ends those waiting for a request; those
  // being answered go on.
  virtual void stop_accepting() = 0;

  // Waits a little for the answers still going out, then ends every
  // connection and the server's thread.
  virtual void finish() = 0;
};

}  // namespace zuvod::shell
