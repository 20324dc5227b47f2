// Reading stored summaries in bulk (the roast history, the statistics).
// The shape this program writes is read straight from the text; any other
// text goes through the Summary codec, so the result always equals
// json::from_value<Summary> of the parsed text.
#pragma once

#include <memory>
#include <optional>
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

  // What a caller takes of a summary: all of it, or its figures only (no
  // deltas, flags without their texts), for readers of thousands of them.
  // Either way a text that would not read whole gives the same answer.
  enum class Parts { all, figures };

  Result<Summary> read(std::string_view text, Parts parts = Parts::all);

  // For a stored text that must be JSON: parse's refusal when it is not,
  // none when it is JSON but no Summary. One pass checks and reads.
  Result<std::optional<Summary>> read_checked(std::string_view text, Parts parts = Parts::all);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

}  // namespace zuvod::summary
