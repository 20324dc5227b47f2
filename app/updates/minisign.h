// Minisign signatures, checked with libsodium: Ed25519 over the BLAKE2b-512
// hash of the file (the pre-hashed form; the legacy form that signs the raw
// file is refused), and the global signature over the trusted comment, so
// that comment cannot be swapped either.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zuvod::updates::minisign {

enum class Fault {
  bad_key,        // not a minisign public-key file
  bad_signature,  // not a minisign signature file
  mismatch,       // does not verify: other key, other bytes, other comment, legacy form
};

// `key_file` and `signature_file` are the complete texts of the two files.
Result<void, Fault> verify(std::string_view key_file, std::string_view data, std::string_view signature_file);

// What a check tells the user for each fault.
struct FaultWords {
  std::string_view bad_key;
  std::string_view bad_signature;
  std::string_view mismatch;
};

// A check of `data` against a key and signature as the channel hands them
// over (base64 text, see decode_text): one that does not decode is a bad key
// or signature like a file that does not read; each fault in its words.
Status verify_encoded(std::string_view key, std::string_view data, std::string_view signature,
                      const FaultWords& words);

}  // namespace zuvod::updates::minisign
