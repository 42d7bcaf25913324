#include "gtk_desktop/module_loader.hpp"

#include <dlfcn.h>

#include <mutex>
#include <optional>

#include "platform/program_module.hpp"

namespace velmora::gtk_desktop {
namespace {

core::Result<OpenNativeWindows> load_module() {
  // Never closed: GTK cannot be unloaded once started.
  auto handle = platform::open_program_module(kNativeWindowsModuleFileName, "the GTK desktop");
  VELMORA_TRY(handle);
  auto open = reinterpret_cast<OpenNativeWindows>(::dlsym(*handle, kOpenNativeWindowsSymbol));
  if (!open) return core::fail("the GTK desktop lacks " + std::string(kOpenNativeWindowsSymbol));
  return open;
}

}  // namespace

core::Result<OpenNativeWindows> native_windows_module() {
  static std::mutex mutex;
  static std::optional<core::Result<OpenNativeWindows>> loaded;
  std::lock_guard lock(mutex);
  // A failed load is tried again next time: its cause may pass.
  if (!loaded || !*loaded) loaded = load_module();
  return *loaded;
}

}  // namespace velmora::gtk_desktop
