/*
 * Collects what the file work needs from the application; clock, random source and kept set are
 * held as references, so they must outlive the result.
 */
#include "presentation/graphics/graphics_env.hpp"

#include "platform/process_tree.hpp"
#include "shell/app_data_dir.hpp"

namespace velmora::presentation::graphics {

GeneratedFileEnv graphics_env(const shell::AppHandle& app) {
  return GeneratedFileEnv{shell::app_data_dir_strict(app), app.clock(), app.random(), app.process_tree().kept()};
}

}  // namespace velmora::presentation::graphics
