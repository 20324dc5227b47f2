#include "app/advisor/messages.h"

#include <fmt/format.h>

#include "app/updates/prompt.h"

namespace zuvod::advisor {

std::vector<ai::ChatMessage> messages(std::string_view prompt_name, std::string_view builtin_prompt,
                                  std::string_view request_line, const json::Value& data) {
  // json::Value keeps object keys in byte order, so the dump is the sorted compact form.
  return {{"system", updates::prompt(prompt_name, builtin_prompt)},
          {"user", fmt::format("{}\n\n{}", request_line, data.dump(-1, ' ', false, json::Value::error_handler_t::replace))}};
}

}  // namespace zuvod::advisor
