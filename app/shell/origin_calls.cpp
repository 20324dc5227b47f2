#include "app/shell/origin_calls.h"

#include <exception>

#include <fmt/format.h>

#include "app/shell/origin_assets.h"

namespace zuvod::shell {
namespace {

using origin_answers::answer_json;
using origin_answers::json_string;
using origin_answers::Response;

Response unavailable() {
  Response res;
  answer_json(res, 503, json_string("The application is shutting down"));
  return res;
}

Response plain_answer(int status, std::string body) {
  Response res;
  answer_json(res, status, std::move(body));
  return res;
}

// A reply carries a validator of its text. A page that holds the reply it
// got last time for the same call names that validator and, when the text
// is the same again, gets 304 and no body: a large list read again
// unchanged is then neither sent nor decoded a second time.
Response reply(const std::string& held_tag, std::string body) {
  Response res;
  const std::string tag = origin_assets::content_tag(body);
  res.set_header("ETag", tag);
  if (origin_assets::names_tag(held_tag, tag)) {
    res.status = 304;
    res.set_header("Cache-Control", "no-store");
    return res;
  }
  answer_json(res, 200, std::move(body));
  return res;
}

}  // namespace

CallDesk::Outcome CallDesk::run(const origin_guard::IpcTag& tag, const std::string& name, std::string args,
                                const std::string& held_tag) {
  using origin_answers::AnswerGuard;
  using origin_answers::AnswerSlot;
  auto turn = order_.wait_turn(tag);
  if (!turn) return {unavailable()};
  if (name.starts_with("plugin:")) {
    return {plain_answer(400, json_string(fmt::format("Command {} not allowed by ACL", name)))};
  }
  CommandHandler* target = wait_for_handler();
  if (!target) return {unavailable()};

  auto slot = std::make_shared<AnswerSlot>();
  track(slot);
  bool known = false;
  {
    auto guard = std::make_shared<AnswerGuard>(slot);
    Call call{name, args.empty() ? std::string("{}") : std::move(args),
              [guard](Answer answer) { guard->slot->set(std::move(answer)); }};
    guard.reset();  // from here on only the responder keeps it
    try {
      known = target->invoke(call);
    } catch (const std::exception& e) {
      turn->finish();
      return {plain_answer(500, json_string(fmt::format("Command {} failed: {}", name, e.what())))};
    }
  }  // our copy of the responder is gone: only the handler's copies remain
  turn->finish();
  if (!known) return {plain_answer(400, json_string(fmt::format("Command {} not found", name)))};

  std::unique_lock lock(slot->mutex);
  slot->ready.wait(lock, [&] { return slot->answer || slot->abandoned || is_stopping(); });
  if (slot->answer && slot->answer->withheld) {
    slot->ready.wait(lock, [&] { return is_stopping(); });
    return {Response{}, true};
  }
  if (slot->answer) {
    auto body = slot->answer->json.empty() ? std::string("null") : std::move(slot->answer->json);
    if (!slot->answer->ok) return {plain_answer(400, std::move(body))};
    return {reply(held_tag, std::move(body))};
  }
  if (slot->abandoned) {
    return {plain_answer(500, json_string(fmt::format("Command {} was dropped without an answer", name)))};
  }
  return {unavailable()};
}

void CallDesk::set_handler(CommandHandler* handler) {
  std::lock_guard lock(mutex_);
  handler_ = handler;
  handler_set_.notify_all();
}

void CallDesk::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    handler_set_.notify_all();
  }
  order_.stop();
  // Calls waiting for their answer sleep on their own slot; they look at
  // `stopping_` whenever woken, so wake them all.
  std::lock_guard lock(slots_mutex_);
  for (auto& weak : live_slots_) {
    if (auto slot = weak.lock()) {
      std::lock_guard slot_lock(slot->mutex);
      slot->ready.notify_all();
    }
  }
}

CommandHandler* CallDesk::wait_for_handler() {
  std::unique_lock lock(mutex_);
  ++waiting_for_handler_;
  handler_set_.wait(lock, [&] { return handler_ != nullptr || stopping_; });
  --waiting_for_handler_;
  return stopping_ ? nullptr : handler_;
}

bool CallDesk::is_stopping() {
  std::lock_guard lock(mutex_);
  return stopping_;
}

void CallDesk::track(const std::shared_ptr<origin_answers::AnswerSlot>& slot) {
  std::lock_guard lock(slots_mutex_);
  std::erase_if(live_slots_, [](const auto& weak) { return weak.expired(); });
  live_slots_.push_back(slot);
}

}  // namespace zuvod::shell
