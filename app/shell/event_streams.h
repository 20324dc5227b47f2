// The back end's events on their way to the page: a queue per /events
// stream, bounded (a stream that falls behind is dropped), and the streams
// capped per page and overall.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvod::shell {

// One open /events stream and the events queued for it.
struct Subscriber {
  std::string page;  // empty: a stream that named no page, a page of its own
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  std::size_t queued_bytes = 0;
  bool greeted = false;
  bool dropped = false;
};

class EventHub {
 public:
  explicit EventHub(std::size_t queue_limit) : queue_limit_(std::max<std::size_t>(queue_limit, 1)) {}

  // Each stream holds a connection and its worker for as long as it is
  // open, so their number is capped: a page past its share, or anyone past
  // the overall cap, ends the oldest stream (a browser whose page is still
  // there opens it again by itself).
  std::shared_ptr<Subscriber> subscribe(std::string page);

  void unsubscribe(const std::shared_ptr<Subscriber>& sub);

  void emit(std::string_view event, std::string_view payload);

  // The next text to send: the greeting, the queued events, or a heartbeat
  // comment after a quiet while; nullopt ends the stream.
  std::optional<std::string> next_chunk(Subscriber& sub);

  void stop();

 private:
  // Under mutex_; the stream's writer sees `dropped` and ends the response.
  void end_stream(std::vector<std::shared_ptr<Subscriber>>::iterator at);

  const std::size_t queue_limit_;
  std::atomic<bool> stopping_ = false;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace zuvod::shell
