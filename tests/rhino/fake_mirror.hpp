#pragma once
// A release mirror of the Rhino update channel on 127.0.0.1: a signing key
// made for the test, signed catalogs and component bundles served under
// "/<account>/velmora/releases/download/rhino-updates/".
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "rhino/update_records.hpp"
#include "support_net/loopback_http_server.hpp"

namespace velmora::test {

using BundleFiles = std::map<std::string, std::string>;

// The five plug-in files for "plugin8" / "plugin9", with a matching runtime configuration.
BundleFiles plugin_files(std::string_view id, std::string_view marker);

class FakeMirror {
 public:
  FakeMirror();

  // The channel of this mirror's key, with one endpoint per account.
  rhino::RhinoUpdateChannel channel(const std::vector<std::string>& accounts = {"acct"}) const;
  std::string release_url(std::string_view account, std::string_view name) const;

  // Serves the bundle of `files` at its release URL under `account`; the
  // catalog entry that names it.
  core::Json publish_bundle(std::string_view account, std::string_view id, std::string_view version,
                            std::uint64_t revision, const BundleFiles& files);
  // The envelope of a catalog of `components`, signed with the mirror's key.
  std::string envelope(const core::Json& components) const;
  std::string envelope_of_document(const std::string& document) const;
  void serve_catalog(std::string_view account, std::string envelope_text, int status = 200);

  LoopbackHttpServer& server() { return server_; }

 private:
  std::vector<std::uint8_t> public_key_;
  std::vector<std::uint8_t> secret_key_;
  LoopbackHttpServer server_;
};

}  // namespace velmora::test
