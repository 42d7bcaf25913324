/*
 * Plays the release server of the update channel for tests, from signing key to download.
 * publish_bundle serves a component and returns its catalog entry, envelope signs a catalog of
 * such entries, and serve_catalog puts the signed text at the address that channel hands out with
 * the public key. Entries have to come from publish_bundle before the envelope is made, because
 * they carry the hash and size of the bytes served. One key pair, made in the constructor, signs
 * every envelope of a mirror.
 */
#include "rhino/fake_mirror.hpp"

#include <sodium.h>

#include <stdexcept>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/hex.hpp"
#include "core/json/write.hpp"
#include "core/sha.hpp"

namespace velmora::test {

BundleFiles plugin_files(std::string_view id, std::string_view marker) {
  // Any id other than "plugin8" gets net8.0. The marker ends up in the .rhp content, so bundles
  // made with different markers differ in hash.
  const std::string tfm = id == "plugin8" ? "net7.0" : "net8.0";
  return {{"Velmora.Rhino.rhp", "MZ plug-in " + std::string(marker)},
          {"Velmora.Rhino.deps.json", "{}"},
          {"Velmora.Rhino.runtimeconfig.json", R"({"runtimeOptions":{"tfm":")" + tfm + R"("}})"},
          {"Velmora.Rhino.rui", "<rui/>"},
          {"Velmora.Rhino.svg", "<svg/>"}};
}

FakeMirror::FakeMirror() : public_key_(crypto_sign_PUBLICKEYBYTES), secret_key_(crypto_sign_SECRETKEYBYTES) {
  // sodium_init returns 1 when the library is already running, so only a negative value is a
  // failure. It has to come before the key pair is made.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
}

rhino::RhinoUpdateChannel FakeMirror::channel(const std::vector<std::string>& accounts) const {
  rhino::RhinoUpdateChannel channel;
  channel.public_key = core::base64_encode(public_key_);
  for (const auto& account : accounts) channel.endpoints.push_back(release_url(account, "latest.json"));
  return channel;
}

std::string FakeMirror::release_url(std::string_view account, std::string_view name) const {
  return server_.url("/" + std::string(account) + "/velmora/releases/download/rhino-updates/" + std::string(name));
}

core::Json FakeMirror::publish_bundle(std::string_view account, std::string_view id, std::string_view version,
                                      std::uint64_t revision, const BundleFiles& files) {
  core::Json encoded = core::Json::object();
  for (const auto& [name, content] : files) encoded[name] = core::base64_encode(core::byte_span(content));
  const std::string bundle = core::write_json(core::Json{{"schema", 1}, {"id", id}, {"files", encoded}});
  const std::string name =
      "rhino-" + std::string(id) + "-" + std::string(version) + "-" + std::to_string(revision) + ".bundle.json";
  const std::string url = release_url(account, name);
  // The server routes by path, so the origin is cut off the front of the URL, leaving
  // "/acct/velmora/..." for the account "acct".
  server_.route("GET", url.substr(server_.origin().size()), ScriptedResponse{200, {}, bundle});
  return core::Json{{"id", id},
                    {"version", version},
                    {"revision", revision},
                    {"url", url},
                    {"sha256", core::to_hex_lower(core::sha256(core::byte_span(bundle)))},
                    {"size", bundle.size()}};
}

// Signs the document text exactly as given and encodes those same bytes, so the signature can be
// checked without writing the JSON again. The text need not be a valid catalog, which lets a test
// sign a malformed one.
std::string FakeMirror::envelope_of_document(const std::string& document) const {
  std::vector<std::uint8_t> signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(document.data()),
                       document.size(), secret_key_.data());
  return core::write_json(core::Json{{"signed", core::base64_encode(core::byte_span(document))},
                                     {"signature", core::base64_encode(signature)}});
}

std::string FakeMirror::envelope(const core::Json& components) const {
  return envelope_of_document(core::write_json(
      core::Json{{"schema", 1}, {"channel", "rhino-v1"}, {"hostApi", 1}, {"components", components}}));
}

// Takes the envelope as plain text with a free status, so a test can also serve a damaged envelope
// or an HTTP error.
void FakeMirror::serve_catalog(std::string_view account, std::string envelope_text, int status) {
  const std::string url = release_url(account, "latest.json");
  server_.route("GET", url.substr(server_.origin().size()), ScriptedResponse{status, {}, std::move(envelope_text)});
}

}  // namespace velmora::test
