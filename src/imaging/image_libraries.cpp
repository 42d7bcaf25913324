#include "imaging/image_libraries.hpp"

#include <algorithm>
#include <mutex>

#include "platform/thread_priority.hpp"

namespace velmora::imaging::detail {

namespace {

const core::LoadedFunctions<VipsFunctions>& loaded_vips() {
  static core::LibraryOnFirstUse<VipsFunctions> library([] {
    auto loaded_functions = core::load_functions<VipsFunctions>(
        "the image library", {VELMORA_VIPS_SONAME},
        [](core::LibraryLoader& loader, VipsFunctions& functions) { VELMORA_VIPS_FUNCTIONS(VELMORA_LIBRARY_RESOLVE) });
    if (!loaded_functions.ok()) return loaded_functions;
    (void)loaded_functions.vips_init("velmora");
    // Files are loaded by name; a cache would hand back a stale image after
    // a file is replaced under the same name.
    loaded_functions.vips_cache_set_max(0);
    // One worker thread per pipeline unless SharedPipelineThreads gives
    // more: pictures are made side by side on our own fixed pool, and every
    // extra codec thread keeps tile buffers and allocator memory of its own.
    loaded_functions.vips_concurrency_set(1);
    return loaded_functions;
  });
  return library.get();
}

const core::LoadedFunctions<SvgFunctions>& loaded_svg() {
  static core::LibraryOnFirstUse<SvgFunctions> library([] {
    return core::load_functions<SvgFunctions>(
        "the image library", {VELMORA_CAIRO_SONAME, VELMORA_RSVG_SONAME},
        [](core::LibraryLoader& loader, SvgFunctions& functions) { VELMORA_SVG_FUNCTIONS(VELMORA_LIBRARY_RESOLVE) });
  });
  return library.get();
}

}  // namespace

core::Result<const VipsFunctions*> load_vips() {
  const auto& loaded = loaded_vips();
  if (!loaded.ok()) return core::fail(loaded.error);
  return &loaded;
}

core::Result<const SvgFunctions*> load_svg() {
  const auto& loaded = loaded_svg();
  if (!loaded.ok()) return core::fail(loaded.error);
  return &loaded;
}

const VipsFunctions& vips() { return loaded_vips(); }
const SvgFunctions& svg_functions() { return loaded_svg(); }

namespace {

std::mutex pipelines_mutex;
unsigned pipelines_in_progress = 0;  // guarded by pipelines_mutex

// libvips reads the setting as a pipeline starts; under the mutex, so the
// last change made is the one that holds.
void share_threads_among(unsigned in_progress) {
  const unsigned threads = in_progress == 0 ? 1 : std::max(1U, platform::lowered_worker_count() / in_progress);
  vips().vips_concurrency_set(static_cast<int>(threads));
}

}  // namespace

SharedPipelineThreads::SharedPipelineThreads() {
  std::lock_guard lock(pipelines_mutex);
  share_threads_among(++pipelines_in_progress);
}

SharedPipelineThreads::~SharedPipelineThreads() {
  std::lock_guard lock(pipelines_mutex);
  share_threads_among(--pipelines_in_progress);
}

}  // namespace velmora::imaging::detail
