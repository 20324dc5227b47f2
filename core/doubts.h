// Reasons to doubt the marks of a roast (usually an imported log): a drop
// marked far too late, a first crack on the wrong sample, yellowing after
// first crack, a log that holds more than one roast.
#pragma once

#include <string>
#include <vector>

#include "core/summary.h"

namespace zuvod::doubts {

// The doubts as sentences for the user, each at most once and in a fixed
// order; empty when nothing is doubtful. notes are the log reader's warnings.
std::vector<std::string> doubts(const Summary& summary, const std::vector<std::string>& notes);

}  // namespace zuvod::doubts
