#pragma once
// libvips (with GLib's object functions) and librsvg with cairo, loaded on
// first use instead of at start-up: together they pull in about a hundred
// shared libraries that a run doing no imaging (a command line call, a start
// showing no pictures) would load and relocate for nothing. Each table is
// resolved once, every function through its header's own type; a missing
// library or function fails the picture work that needed it with a clear
// text, never the program. Headers come from pkg-config as usual; only the
// link is replaced. Inside the imaging target only.
#include <cairo.h>
#include <glib-object.h>
#include <librsvg/rsvg.h>
#include <vips/vips.h>

#include "core/result.hpp"
#include "core/shared_library.hpp"

namespace velmora::imaging::detail {

#define VELMORA_VIPS_FUNCTIONS(X)                                                                                    \
  X(vips_init) X(vips_cache_set_max) X(vips_concurrency_set) X(vips_error_buffer) X(vips_error_clear)                \
  X(vips_source_new_from_memory) X(vips_pngload) X(vips_pngload_source) X(vips_jpegload)                             \
  X(vips_jpegload_source) X(vips_gifload) X(vips_gifload_source) X(vips_webpload) X(vips_webpload_source)            \
  X(vips_tiffload) X(vips_tiffload_source) X(vips_ppmload) X(vips_ppmload_source) X(vips_radload)                    \
  X(vips_radload_source) X(vips_magickload) X(vips_magickload_buffer) X(vips_openexrload)                            \
  X(vips_image_copy_memory) X(vips_image_get_width) X(vips_image_get_height) X(vips_image_get_bands)                 \
  X(vips_image_get_format) X(vips_format_sizeof) X(vips_colourspace) X(vips_cast_uchar) X(vips_addalpha)             \
  X(vips_image_write_to_memory) X(vips_image_new_from_memory) X(vips_reduce) X(vips_embed)                           \
  X(vips_jpegsave_buffer) X(vips_pngsave_buffer) X(vips_webpsave_buffer) X(g_object_unref) X(g_free)

#define VELMORA_SVG_FUNCTIONS(X)                                                                                     \
  X(rsvg_handle_new_from_data) X(rsvg_handle_get_intrinsic_size_in_pixels) X(rsvg_handle_get_intrinsic_dimensions)   \
  X(rsvg_handle_render_document) X(g_object_unref) X(g_error_free) X(cairo_image_surface_create)                     \
  X(cairo_surface_status) X(cairo_surface_destroy) X(cairo_surface_flush) X(cairo_image_surface_get_data)            \
  X(cairo_image_surface_get_stride) X(cairo_create) X(cairo_scale) X(cairo_destroy)

struct VipsFunctions {
  VELMORA_VIPS_FUNCTIONS(VELMORA_LIBRARY_FIELD)
};

struct SvgFunctions {
  VELMORA_SVG_FUNCTIONS(VELMORA_LIBRARY_FIELD)
};

// The functions of libvips, its start-up (vips_init, no operation cache, one
// worker thread per pipeline unless SharedPipelineThreads says more) done;
// loaded by the first call, which every later one shares, failure included.
core::Result<const VipsFunctions*> load_vips();
// The same for librsvg and cairo.
core::Result<const SvgFunctions*> load_svg();

// After a load_vips() (load_svg()) that succeeded.
const VipsFunctions& vips();
const SvgFunctions& svg_functions();

// For its life, the picture work of the calling thread counts as one of the
// pictures in progress that share the background threads
// (platform::lowered_worker_count): pipelines started meanwhile get that
// many libvips worker threads divided by how many are in progress, at
// least one. A thumbnail made alone uses them all; made four at a time,
// each uses one, so threads and their buffers stay bounded. Without one,
// a pipeline has one worker thread. After a load_vips() that succeeded.
class SharedPipelineThreads {
 public:
  SharedPipelineThreads();
  ~SharedPipelineThreads();
  SharedPipelineThreads(const SharedPipelineThreads&) = delete;
  SharedPipelineThreads& operator=(const SharedPipelineThreads&) = delete;
};

}  // namespace velmora::imaging::detail
