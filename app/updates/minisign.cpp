/*
 * Turns two base64-wrapped text files into fixed-size binary records and checks two Ed25519
 * signatures with them. verify_encoded takes off the outer base64 and passes the texts to verify,
 * which parses both before it compares anything, so input of the wrong shape is told apart from a
 * signature that fails. The parsers answer nullopt for a wrong layout, verify turns that into a
 * Fault, and verify_encoded turns the Fault into the caller's words.
 */
#include "app/updates/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/updates/text.h"
#include "core/unitext.h"

namespace zuvod::updates::minisign {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kAlgBytes = 2;
constexpr std::string_view kEd25519 = "Ed";   // key algorithm, and the legacy signature form
constexpr std::string_view kPrehashed = "ED";  // the signature form over BLAKE2b-512 of the file
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PublicKey {
  std::string key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// The second line of the file gives algorithm, key_id and signature, the third the comment, the
// fourth global_signature.
struct Signature {
  std::string algorithm;
  std::string key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

// The file's lines without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b": a final line end adds no empty line. The views point into
  // `text`, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::optional<std::string> decode_line(std::string_view line) {
  return decode_base64(unitext::trim(line));
}

std::optional<PublicKey> read_key(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 2) return std::nullopt;
  const auto raw = decode_line(lines[1]);
  // The decoded line must be exactly 2 + 8 + 32 = 42 bytes, so the fixed offsets and the memcpy
  // below stay within it.
  if (!raw || raw->size() != kAlgBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      raw->substr(0, kAlgBytes) != kEd25519)
    return std::nullopt;
  PublicKey key;
  key.key_id = raw->substr(kAlgBytes, kKeyIdBytes);
  std::memcpy(key.key.data(), raw->data() + kAlgBytes + kKeyIdBytes, key.key.size());
  return key;
}

std::optional<Signature> read_signature(std::string_view file) {
  const auto lines = lines_of(file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return std::nullopt;
  const auto raw = decode_line(lines[1]);
  const auto global = decode_line(lines[3]);
  // Here the sum is 2 + 8 + 64 = 74 bytes, and the global signature is 64 alone. The algorithm is
  // not judged here: a legacy file still parses, and verify answers mismatch for it rather than
  // bad_signature.
  if (!raw || raw->size() != kAlgBytes + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return std::nullopt;
  Signature sig;
  sig.algorithm = raw->substr(0, kAlgBytes);
  sig.key_id = raw->substr(kAlgBytes, kKeyIdBytes);
  std::memcpy(sig.signature.data(), raw->data() + kAlgBytes + kKeyIdBytes, sig.signature.size());
  // The prefix is cut off because the global signature covers only the text after it.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), sig.global_signature.size());
  return sig;
}

bool signed_by(const std::array<unsigned char, crypto_sign_BYTES>& signature, std::string_view message,
               const PublicKey& key) {
  // libsodium returns 0 for a signature that verifies and -1 otherwise.
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

Result<void, Fault> verify(std::string_view key_file, std::string_view data, std::string_view signature_file) {
  // sodium_init gives 1 when it has already run, so calling it on each check is fine; only a
  // negative result is a failure.
  if (sodium_init() < 0) return err_of(Fault::mismatch);
  const auto key = read_key(key_file);
  if (!key) return err_of(Fault::bad_key);
  const auto sig = read_signature(signature_file);
  if (!sig) return err_of(Fault::bad_signature);
  // The legacy form signs the whole file as it is; only the hashed one is taken.
  if (sig->algorithm != kPrehashed || sig->key_id != key->key_id) return err_of(Fault::mismatch);

  // The longest output is 64 bytes, which is the BLAKE2b-512 that was signed; another length would
  // give a different hash, not a shortened one. The null key makes it the plain, unkeyed hash.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                     nullptr, 0);
  const std::string_view hashed(reinterpret_cast<const char*>(hash.data()), hash.size());
  if (!signed_by(sig->signature, hashed, *key)) return err_of(Fault::mismatch);

  // The signed message is the 64 raw signature bytes followed directly by the comment, which ties
  // the comment to this one signature.
  std::string global(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global += sig->trusted_comment;
  if (!signed_by(sig->global_signature, global, *key)) return err_of(Fault::mismatch);
  return {};
}

Status verify_encoded(std::string_view key, std::string_view data, std::string_view signature,
                      const FaultWords& words) {
  const auto key_file = decode_text(key);
  if (!key_file) return err(std::string(words.bad_key));
  const auto signature_file = decode_text(signature);
  if (!signature_file) return err(std::string(words.bad_signature));
  auto checked = verify(*key_file, data, *signature_file);
  if (checked) return {};
  switch (checked.error()) {
    case Fault::bad_key: return err(std::string(words.bad_key));
    case Fault::bad_signature: return err(std::string(words.bad_signature));
    // Leaves the switch for the return below it, which words the mismatch.
    case Fault::mismatch: break;
  }
  return err(std::string(words.mismatch));
}

}  // namespace zuvod::updates::minisign
