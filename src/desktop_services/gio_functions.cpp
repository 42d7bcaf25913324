/*
 * Resolves the table of GLib functions through one holder that load_gio() and gio() share, so both
 * refer to the same load.
 */
#include "desktop_services/gio_functions.hpp"

namespace velmora::desktop_services {
namespace {

const core::LoadedFunctions<GioFunctions>& loaded_gio() {
  // A function-local static, constructed once even when several threads arrive together.
  static core::LibraryOnFirstUse<GioFunctions> library([] {
    return core::load_functions<GioFunctions>(
        "the desktop bus library", {VELMORA_GIO_SONAME},
        [](core::LibraryLoader& loader, GioFunctions& functions) { VELMORA_GIO_FUNCTIONS(VELMORA_LIBRARY_RESOLVE) });
  });
  return library.get();
}

}  // namespace

bool load_gio() { return loaded_gio().ok(); }
const GioFunctions& gio() { return loaded_gio(); }

}  // namespace velmora::desktop_services
