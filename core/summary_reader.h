// Reading stored summaries in bulk (the roast history, the statistics).
// The shape this program writes is read straight from the text; any other
// text goes through the Summary codec, so the result always equals
// json::from_value<Summary> of the parsed text.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.h"
#include "core/summary.h"

namespace zuvod::summary {

// Holds its parser's buffers from one text to the next; one per thread.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;

  Result<Summary> read(std::string_view text);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace zuvod::summary
