#include "imaging/image_libraries.hpp"

#include <string>

#include "core/shared_library.hpp"

namespace velmora::imaging::detail {

namespace {

#define VELMORA_RESOLVE(name) loader.resolve(functions.name, #name);

struct LoadedVips {
  VipsFunctions functions;
  std::string error;
  LoadedVips() {
    core::LibraryLoader loader("the image library", {VELMORA_VIPS_SONAME});
    VELMORA_VIPS_FUNCTIONS(VELMORA_RESOLVE)
    if (!loader.ok()) {
      error = loader.error();
      return;
    }
    (void)functions.vips_init("velmora");
    // Files are loaded by name; a cache would hand back a stale image after
    // a file is replaced under the same name.
    functions.vips_cache_set_max(0);
    // One worker thread per pipeline: pictures are made side by side on our
    // own fixed pool, and every extra codec thread would keep tile buffers
    // and allocator memory of its own resident after the work is done.
    functions.vips_concurrency_set(1);
  }
};

struct LoadedSvg {
  SvgFunctions functions;
  std::string error;
  LoadedSvg() {
    core::LibraryLoader loader("the image library", {VELMORA_CAIRO_SONAME, VELMORA_RSVG_SONAME});
    VELMORA_SVG_FUNCTIONS(VELMORA_RESOLVE)
    if (!loader.ok()) error = loader.error();
  }
};

#undef VELMORA_RESOLVE

const LoadedVips& loaded_vips() {
  static const LoadedVips loaded;
  return loaded;
}

}  // namespace

core::Result<const VipsFunctions*> load_vips() {
  const LoadedVips& loaded = loaded_vips();
  if (!loaded.error.empty()) return core::fail(loaded.error);
  return &loaded.functions;
}

const LoadedSvg& loaded_svg() {
  static const LoadedSvg loaded;
  return loaded;
}

core::Result<const SvgFunctions*> load_svg() {
  const LoadedSvg& loaded = loaded_svg();
  if (!loaded.error.empty()) return core::fail(loaded.error);
  return &loaded.functions;
}

const VipsFunctions& vips() { return loaded_vips().functions; }
const SvgFunctions& svg_functions() { return loaded_svg().functions; }

}  // namespace velmora::imaging::detail
