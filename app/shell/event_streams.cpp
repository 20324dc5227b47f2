/*
 * Fans events out to the open streams as server-sent-events text. emit builds one frame and
 * appends a copy to each subscriber's queue; next_chunk empties that queue, and its nullopt means
 * the stream is over. The hub's mutex guards the subscriber list and each subscriber's own mutex
 * guards its queue; where both are held, the hub's is taken first.
 */
#include "app/shell/event_streams.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace zuvod::shell {
namespace {

constexpr auto kEventHeartbeat = std::chrono::seconds(15);
constexpr std::size_t kEventQueueBytes = 16u << 20;
// A page keeps one event stream; a reload may briefly hold a second.
constexpr std::size_t kStreamsPerPage = 2;
constexpr std::size_t kMaxStreams = 16;

// A line break inside the event name would end its field early and turn the rest into another line
// of the frame.
std::string sse_line_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\n' && c != '\r') out += c;
  }
  return out;
}

std::string sse_frame(std::string_view event, std::string_view payload) {
  if (payload.empty()) payload = "null";
  std::string frame = fmt::format("event: {}\n", sse_line_safe(event));
  // A payload written over several lines stays one event: the client joins
  // the data lines with "\n".
  while (true) {
    auto end = payload.find_first_of("\r\n");
    frame += "data: ";
    frame += payload.substr(0, end);
    frame += '\n';
    if (end == std::string_view::npos) break;
    // CR LF counts as one break: "a\r\nb" gives two data lines, not three with an empty one
    // between.
    if (payload[end] == '\r' && end + 1 < payload.size() && payload[end + 1] == '\n') ++end;
    payload.remove_prefix(end + 1);
  }
  frame += '\n';
  return frame;
}

}  // namespace

std::shared_ptr<Subscriber> EventHub::subscribe(std::string page) {
  auto sub = std::make_shared<Subscriber>();
  sub->page = std::move(page);
  std::lock_guard lock(mutex_);
  // A stream without a page id escapes the per-page limit but still counts towards the total.
  if (!sub->page.empty()) {
    auto same_page = [&](const auto& other) { return other->page == sub->page; };
    while (static_cast<std::size_t>(std::count_if(subscribers_.begin(), subscribers_.end(), same_page)) >=
           kStreamsPerPage) {
      // New subscribers go to the back of the list, so the first match is the page's oldest
      // stream.
      end_stream(std::find_if(subscribers_.begin(), subscribers_.end(), same_page));
    }
  }
  while (subscribers_.size() >= kMaxStreams) end_stream(subscribers_.begin());
  subscribers_.push_back(sub);
  return sub;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& sub) {
  std::lock_guard lock(mutex_);
  std::erase(subscribers_, sub);
}

void EventHub::emit(std::string_view event, std::string_view payload) {
  if (stopping_) return;
  const std::string frame = sse_frame(event, payload);
  std::lock_guard lock(mutex_);
  for (const auto& sub : subscribers_) {
    std::lock_guard sub_lock(sub->mutex);
    // A dropped subscriber stays listed until it is unsubscribed, and takes no more frames.
    if (sub->dropped) continue;
    // A single frame above the byte limit cuts the stream off even when its queue is empty.
    if (sub->queue.size() >= queue_limit_ || sub->queued_bytes + frame.size() > kEventQueueBytes) {
      // Fallen behind: it is cut off rather than holding up the emitter;
      // the browser's EventSource connects again by itself.
      sub->dropped = true;
      sub->queue.clear();
      sub->queued_bytes = 0;
    } else {
      sub->queue.push_back(frame);
      sub->queued_bytes += frame.size();
    }
    sub->wake.notify_all();
  }
}

std::optional<std::string> EventHub::next_chunk(Subscriber& sub) {
  std::unique_lock lock(sub.mutex);
  if (sub.dropped) return std::nullopt;
  if (!sub.greeted) {
    sub.greeted = true;
    return std::string(": connected\n\n");
  }
  // A timeout with nothing queued falls through to the keep-alive, a comment line that EventSource
  // ignores.
  sub.wake.wait_for(lock, kEventHeartbeat, [&] { return !sub.queue.empty() || sub.dropped || stopping_; });
  if (sub.dropped || stopping_) return std::nullopt;
  if (sub.queue.empty()) return std::string(": keep-alive\n\n");
  std::string out;
  for (auto& frame : sub.queue) out += frame;
  sub.queue.clear();
  sub.queued_bytes = 0;
  return out;
}

void EventHub::stop() {
  stopping_ = true;
  std::lock_guard lock(mutex_);
  for (const auto& sub : subscribers_) {
    // The flag is set before this lock is taken, so a reader that saw it unset is already asleep
    // and gets the wake-up.
    std::lock_guard sub_lock(sub->mutex);
    sub->wake.notify_all();
  }
}

// The caller holds the hub's mutex. The inner scope ends before the erase, which may release the
// last reference and destroy the subscriber's mutex with it.
void EventHub::end_stream(std::vector<std::shared_ptr<Subscriber>>::iterator at) {
  {
    std::lock_guard sub_lock((*at)->mutex);
    (*at)->dropped = true;
    (*at)->queue.clear();
    (*at)->queued_bytes = 0;
    (*at)->wake.notify_all();
  }
  subscribers_.erase(at);
}

}  // namespace zuvod::shell
