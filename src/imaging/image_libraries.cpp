#include "imaging/image_libraries.hpp"

#include <dlfcn.h>

#include <initializer_list>
#include <string>

namespace velmora::imaging::detail {

namespace {

// Opens the libraries in order (each may need the ones before it) and
// resolves each function in the last one opened and what it depends on.
class Loader {
 public:
  explicit Loader(std::initializer_list<const char*> sonames) {
    for (const char* soname : sonames) {
      handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
      if (!handle_) {
        fail(std::string("the image library ") + soname + " cannot be loaded: " + last_error());
        return;
      }
    }
  }
  template <class F>
  void resolve(F& function, const char* name) {
    if (!handle_) return;
    void* symbol = ::dlsym(handle_, name);
    if (!symbol) return fail(std::string("the image library lacks ") + name + ": " + last_error());
    function = reinterpret_cast<F>(symbol);
  }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  static std::string last_error() {
    const char* text = ::dlerror();
    return text ? text : "unknown error";
  }
  void fail(std::string text) {
    if (error_.empty()) error_ = std::move(text);
    handle_ = nullptr;
  }
  void* handle_ = nullptr;  // never closed: the functions stay in use
  std::string error_;
};

#define VELMORA_RESOLVE(name) loader.resolve(functions.name, #name);

struct LoadedVips {
  VipsFunctions functions;
  std::string error;
  LoadedVips() {
    Loader loader({VELMORA_VIPS_SONAME});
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
    Loader loader({VELMORA_CAIRO_SONAME, VELMORA_RSVG_SONAME});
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
