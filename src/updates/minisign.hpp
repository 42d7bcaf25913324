#pragma once
// Signatures of update packages in the minisign form: the configured public
// key is base64 of the key file's text (a comment line, then base64 of
// "Ed" + 8-byte key id + 32-byte Ed25519 key); a package's signature is
// base64 of the signature file's text (a comment line, base64 of the
// algorithm "Ed" (the package itself signed) or "ED" (its BLAKE2b-512 digest
// signed) + key id + 64-byte signature, the trusted comment line and base64
// of the global signature over signature + trusted comment). Both
// signatures must verify, with the strict Ed25519 check, for the key whose id
// the signature names.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace velmora::updates {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The configured key text (base64 of the key file). Errors name what is wrong.
core::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view configured);

// Whether `signature_text` (base64 of the signature file) signs `data` for
// `key`: the trusted comment it signs (the text after "trusted comment: "),
// or why not.
core::Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                                          const MinisignPublicKey& key);

// The value of the field `name` of a trusted comment in minisign's form,
// tab-separated "name:value" fields ("timestamp:1700000000\tfile:x.tar.gz");
// nothing when no field has that name, or when two do.
std::optional<std::string_view> trusted_comment_field(std::string_view comment, std::string_view name);

}  // namespace velmora::updates
