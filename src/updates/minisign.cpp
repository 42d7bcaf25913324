/*
 * Parses minisign public keys and checks signatures, both given as base64 around the whole
 * minisign text. That outer layer is removed first, then the text is split into lines whose own
 * base64 holds fixed-size binary fields. Verification returns the trusted comment only once the
 * signature over the data and the one over the comment both hold. The field lookup reads
 * tab-separated name:value pairs from such a comment.
 */
#include "updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "core/base64.hpp"
#include "core/ed25519.hpp"
#include "core/text.hpp"

namespace velmora::updates {
namespace {

constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// The non-empty lines of a text, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Blank lines are dropped, so
  // the callers' line counts ignore them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

core::Result<std::string> decode_text(std::string_view base64, std::string_view what) {
  auto bytes = core::base64_decode(core::trim_unicode(base64));
  if (!bytes) return core::fail(std::string(what) + " is not valid base64");
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

core::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured) {
  auto text = decode_text(configured, "the public key");
  VELMORA_TRY(text);
  const auto lines = lines_of(*text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
    return core::fail("the public key is not a minisign public key");
  }
  auto raw = core::base64_decode(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return core::fail("the public key is not an Ed25519 minisign key");
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  if (!core::ed25519_public_key_is_valid(key.key)) return core::fail("the public key is not a usable Ed25519 key");
  return key;
}

core::Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                                          const MinisignPublicKey& key) {
  auto text = decode_text(signature_text, "the signature");
  VELMORA_TRY(text);
  const auto lines = lines_of(*text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedCommentPrefix)) {
    return core::fail("the signature is not a minisign signature");
  }
  auto signature = core::base64_decode(lines[1]);
  auto global = core::base64_decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return core::fail("the signature is not a minisign signature");
  }
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  if (algorithm != "Ed" && algorithm != "ED") return core::fail("the signature's algorithm is not supported");
  if (!std::equal(key.key_id.begin(), key.key_id.end(), signature->begin() + 2)) {
    return core::fail("the signature was made with another key");
  }
  const std::span<const std::uint8_t> detached(signature->data() + 10, 64);

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> signed_bytes = data;
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself. The span then views the
  // digest, which must live until the check.
  if (algorithm == "ED") {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    signed_bytes = digest;
  }
  if (!core::ed25519_verify(signed_bytes, detached, key.key)) return core::fail("the signature does not verify");

  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this one signature.
  std::vector<std::uint8_t> global_message(detached.begin(), detached.end());
  const std::string_view trusted = lines[2].substr(kTrustedCommentPrefix.size());
  global_message.insert(global_message.end(), trusted.begin(), trusted.end());
  if (!core::ed25519_verify(global_message, *global, key.key)) {
    return core::fail("the signature's trusted comment does not verify");
  }
  return std::string(trusted);
}

std::optional<std::string_view> trusted_comment_field(std::string_view comment, std::string_view name) {
  std::optional<std::string_view> value;
  while (true) {
    const auto end = comment.find('\t');
    const std::string_view field = comment.substr(0, end);
    // The size test comes first so that the index stays in range. With name "version",
    // "file:a\tversion:1.2" gives "1.2", while a field "versions:3" does not match.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      // A name given twice yields nothing rather than either value.
      if (value) return std::nullopt;
      value = field.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) return value;
    comment.remove_prefix(end + 1);
  }
}

}  // namespace velmora::updates
