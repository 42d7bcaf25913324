/*
 * Connects the front end's generation commands to the functions that carry them out. Most handlers
 * are bound directly; two local adapters fit a function to the shape a command needs, one by
 * dropping an argument and the other by adding the API base address. The single entry point builds
 * a list of binding results and reports the first failure in list order.
 */
#include "cloud/generation_commands.hpp"

#include "cloud/api_base.hpp"
#include "cloud/image_generation.hpp"
#include "cloud/image_models.hpp"
#include "cloud/lookups.hpp"
#include "cloud/result_links.hpp"
#include "cloud/submissions.hpp"
#include "commands/bind.hpp"

namespace velmora::cloud {

namespace {

using commands::bind;
using commands::bind_blocking;
using commands::CommandId;

// The provider argument is read (a wrong type refuses the call) but changes
// nothing: the service answers the same catalog.
core::Result<CloudImageModelsResponse> get_cloud_image_models(const shell::AppHandle& app,
                                                              const std::optional<std::string>& /*provider*/) {
  return fetch_cloud_image_models(app);
}

core::Result<std::string> resolve_ai_image_result_url(const shell::AppHandle& app, const std::string& url) {
  // The API base is read on each call and passed along with the link; the front end supplies only
  // the link.
  return resolve_result_link(url, cloud_api_base(app));
}

}  // namespace

core::Result<void> bind_cloud_generation_commands(commands::CommandRegistry& registry) {
  // The bindings run from top to bottom while this list is being built, before the loop looks at
  // the first result. A failed entry therefore does not keep the later ones from being tried, and
  // the registry may hold some commands even when an error is returned.
  for (const core::Result<void>& bound : {
           // The strings after a handler name its arguments as the front end sends them. They
           // stand for the parameters after the app handle, as "provider" does for
           // get_cloud_image_models.
           bind_blocking<CommandId::generate_cloud_images>(registry, run_cloud_image_generation, "request"),
           bind_blocking<CommandId::generate_cloud_videos>(registry, run_cloud_video_generation, "request"),
           bind_blocking<CommandId::generate_cloud_music>(registry, generate_cloud_music, "request"),
           bind_blocking<CommandId::submit_cloud_canvas_layer>(registry, submit_cloud_canvas_layer, "request"),
           bind_blocking<CommandId::cloud_canvas_layer_catalog>(registry, cloud_canvas_layer_catalog),
           bind_blocking<CommandId::get_cloud_image_models>(registry, get_cloud_image_models, "provider"),
           bind<CommandId::resolve_ai_image_result_url>(registry, resolve_ai_image_result_url, "url"),
           bind_blocking<CommandId::get_cloud_image_generation_by_request>(
               registry, get_cloud_image_generation_by_request, "clientRequestId"),
           bind_blocking<CommandId::recover_cloud_image_generation>(registry, recover_cloud_image_generation,
                                                                    "clientRequestId"),
           bind_blocking<CommandId::get_cloud_video_by_request>(registry, get_cloud_video_by_request,
                                                                "clientRequestId"),
           bind_blocking<CommandId::get_cloud_music_generation_by_request>(
               registry, get_cloud_music_generation_by_request, "clientRequestId"),
           bind_blocking<CommandId::get_cloud_canvas_layer>(registry, get_cloud_canvas_layer, "requestId"),
           bind_blocking<CommandId::get_cloud_video_status>(registry, get_cloud_video_status, "taskId",
                                                            "clientRequestId"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::cloud
