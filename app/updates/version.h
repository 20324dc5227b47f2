// Semantic versions as the update channel compares them: the running build
// against a content pack's lowest version, a manifest's offer and its
// reinstall bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvod::updates {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers
};

// "major.minor.patch", then "-pre" and "+build" identifiers; no leading
// "v", no spaces, no leading zeros in numbers. Nothing when it does not parse.
std::optional<Version> parse_version(std::string_view text);

// -1, 0 or 1: semantic-version order, with the build metadata deciding
// (identifier by identifier, none before some) when all else is equal.
int compare(const Version& a, const Version& b);

// Whether `a` comes before `b`; false when either does not parse, so a
// malformed bound never blocks anything.
bool version_below(std::string_view a, std::string_view b);

}  // namespace zuvod::updates
