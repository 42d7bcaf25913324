/*
 * Assembles the start-up record from the embedded configuration, the version parsed out of it and
 * the built-in icon. Each is obtained in turn and the first failure is returned, so a context is
 * only filled once all three are good.
 */
#include "context/application_context.hpp"

#include "context/embedded_data.hpp"
#include "core/result.hpp"

namespace velmora::context {
namespace {

constexpr std::string_view internal_package_name = "velmora";

core::Result<WindowIcon> default_icon() {
  // Four bytes per pixel: 32 * 32 * 4 = 4096.
  constexpr std::size_t expected = std::size_t{default_icon_size} * default_icon_size * 4;
  if (default_window_icon_rgba.size() != expected) {
    return core::fail("default window icon holds " + std::to_string(default_window_icon_rgba.size()) +
                      " bytes, not " + std::to_string(expected));
  }
  return WindowIcon{std::vector<std::uint8_t>(default_window_icon_rgba.begin(), default_window_icon_rgba.end()),
                    default_icon_size, default_icon_size};
}

}  // namespace

core::Result<ApplicationContext> build_application_context(const FrontendAssetTable& frontend_assets) {
  // The embedded text is fixed at build time and passes parse_app_config in
  // the tests; each start only decodes it.
  auto config = decode_app_config(embedded_config_text);
  VELMORA_TRY(config);
  auto version = SemVer::parse(config->identity.version);
  VELMORA_TRY(version);
  auto icon = default_icon();
  VELMORA_TRY(icon);

  ApplicationContext context;
  // The product name is copied, and must be read before the next line moves the configuration
  // away.
  context.package = PackageInfo{config->identity.product_name, std::move(*version), std::string(internal_package_name)};
  context.config = std::move(*config);
  context.default_window_icon = std::move(*icon);
  // Only the address is kept, so the table must outlive the context and its copies.
  context.frontend_assets = &frontend_assets;
  return context;
}

}  // namespace velmora::context
