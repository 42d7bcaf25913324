// libFuzzer target: what the Rhino updater reads from mirrors and its own
// store, over arbitrary bytes: the signed envelope (under a fixed key), the
// catalog, the state file and a bundle. Any crash, leak or undefined
// behaviour is a finding; so is an accepted record that breaks its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rhino/update_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora::rhino;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RhinoUpdateChannel channel;
  channel.public_key = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
  channel.endpoints = {"https://mirror.example/acct/velmora/releases/download/rhino-updates/latest.json"};
  (void)verify_rhino_catalog_envelope({data, size}, channel);
  if (auto catalog = parse_catalog(text)) {
    for (const auto& component : catalog->components) (void)verify_rhino_update_bundle({data, size}, component);
  }
  if (auto state = parse_state(text)) {
    if (state->schema != 1 || state->current.size() > 3 || (state->previous && state->previous->size() > 3)) std::abort();
    if (parse_state(write_state(*state))->current != state->current) std::abort();
  }
  Component component{"plugin9", "1", 1, "", {}, std::string(64, '0'), size};
  (void)verify_rhino_update_bundle({data, size}, component);
  return 0;
}
