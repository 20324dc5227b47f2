#include "app/shell/origin_answers.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace zuvod::shell::origin_answers {

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every text we make goes out as it is. httplib would code a body set with
// set_content in whatever the client accepts (Brotli at its slowest setting
// for a browser), which on loopback costs far more than it saves: a large
// reply took seconds to compress. A body handed over by length is never coded.
void send_plain(httplib::Response& res, std::string body, const std::string& type) {
  if (body.empty()) {
    // Nothing to code; a provider of length 0 would go out without a length.
    res.set_content(std::move(body), type);
    return;
  }
  auto bytes = std::make_shared<const std::string>(std::move(body));
  const auto size = bytes->size();
  res.set_content_provider(size, type,
                           [bytes = std::move(bytes)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(bytes->data() + offset, length);
                           });
}

void answer_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  send_plain(res, std::move(body), "application/json");
}

}  // namespace zuvod::shell::origin_answers
