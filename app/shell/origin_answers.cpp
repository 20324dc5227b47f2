/*
 * Fills in answers and writes the HTTP text around their bodies. A refusal runs from refuse
 * through json_string and answer_json to send_plain, which attaches the body; head_text later
 * turns the filled Response into a status line and headers. Nothing here touches a connection, and
 * what one step leaves for the next is held in the Response.
 */
#include "app/shell/origin_answers.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/shell/origin_request.h"

namespace zuvod::shell::origin_answers {
namespace {

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Unknown";
  }
}

}  // namespace

// Appends without looking for an earlier line of that name, so setting one twice sends both.
void Response::set_header(std::string_view name, std::string value) {
  headers.emplace_back(std::string(name), std::move(value));
}

bool Response::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& field) { return same_field_name(field.first, name); });
}

// Shared bytes win over stored ones, even when empty; with neither, the view is empty. The view
// owns nothing, so the bytes must outlive it.
std::string_view Response::body() const {
  if (shared) return *shared;
  return {reinterpret_cast<const char*>(stored.data()), stored.size()};
}

std::string json_string(std::string_view text) {
  // By default dump throws on bytes that are not UTF-8; replace puts U+FFFD in their place.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_plain(Response& res, std::string body, const std::string& type) {
  res.set_header("Content-Type", type);
  res.shared = std::make_shared<const std::string>(std::move(body));
}

void answer_json(Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  send_plain(res, std::move(body), "application/json");
}

std::string refusal_text(int status) {
  switch (status) {
    case 413: return "Request too large";
    case 414: return "Request path too long";
    case 431: return "Request headers too large";
    case 404: return "Not found";
    default: return fmt::format("Request refused (HTTP {})", status);
  }
}

void refuse(Response& res, int status) {
  if (status == 403) return answer_json(res, 403, json_string("Forbidden"));
  answer_json(res, status, json_string(refusal_text(status)));
}

std::string head_text(const Response& res, bool keep_alive) {
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason(res.status));
  for (const auto& [name, value] : res.headers) head += fmt::format("{}: {}\r\n", name, value);
  // No answer is sent in parts: a client asking first is told not to ask.
  head += "Accept-Ranges: none\r\n";
  // Each chunk states its own size, so a total length must not go beside them.
  if (res.streamed) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (res.status != 304) {
    head += fmt::format("Content-Length: {}\r\n", res.body().size());
  }
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

// The size is in hex: 26 bytes go out as 1a, CRLF, the data, CRLF. Empty data would give exactly
// kLastChunk and end the stream.
std::string chunk_text(std::string_view data) { return fmt::format("{:x}\r\n{}\r\n", data.size(), data); }

}  // namespace zuvod::shell::origin_answers
