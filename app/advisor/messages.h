// The two chat messages of an advisor request: the system prompt (a
// content pack's text of that name when it has one, else the built-in
// text) and the user message, the request line followed by the data as
// compact JSON.
#pragma once

#include <string_view>
#include <vector>

#include "app/ai/settings.h"
#include "core/json.h"

namespace zuvod::advisor {

std::vector<ai::ChatMessage> messages(std::string_view prompt_name, std::string_view builtin_prompt,
                                  std::string_view request_line, const json::Value& data);

}  // namespace zuvod::advisor
