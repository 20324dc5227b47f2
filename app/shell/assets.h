// The front end, embedded at build time: each file of the built page
// Brotli-compressed on its own (and gzip-coded too where that is smaller, for
// web views that take no Brotli), in a table sorted by path, plus the
// SHA-256 hash sources of its script files for the security policy.
// The table itself is generated (tools/embed) into the zuvod_assets library.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace zuvod::shell {

struct EmbeddedAsset {
  std::string_view path;                  // from the front end's root, with a leading "/"
  std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
  std::span<const std::uint8_t> gzip;    // the same bytes gzip-coded; empty where not worth it
};

struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;        // sorted by path (byte order)
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" per script file
};

// The table compiled into this program.
EmbeddedAssets embedded_assets();

}  // namespace zuvod::shell
