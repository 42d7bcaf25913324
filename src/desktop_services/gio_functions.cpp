#include "desktop_services/gio_functions.hpp"

#include "core/shared_library.hpp"

namespace velmora::desktop_services {
namespace {

struct LoadedGio {
  GioFunctions functions;
  bool ok = false;
  LoadedGio() {
    core::LibraryLoader loader("the desktop bus library", {VELMORA_GIO_SONAME});
#define VELMORA_GIO_RESOLVE(name) loader.resolve(functions.name, #name);
    VELMORA_GIO_FUNCTIONS(VELMORA_GIO_RESOLVE)
#undef VELMORA_GIO_RESOLVE
    ok = loader.ok();
  }
};

const LoadedGio& loaded_gio() {
  static const LoadedGio loaded;
  return loaded;
}

}  // namespace

bool load_gio() { return loaded_gio().ok; }
const GioFunctions& gio() { return loaded_gio().functions; }

}  // namespace velmora::desktop_services
