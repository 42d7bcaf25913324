/*
 * Adapts the upload and link functions to the command registry: a wrapper turns the decoded
 * arguments into plain strings, calls one function and hands back its result. Link creation passes
 * through as_answer, so the Tmpfiles, Litterbox, OSS and R2 commands answer with the same JSON
 * shape, while the wallet upload returns its list of strings directly and the two deletions return
 * no value. The wrappers keep no state of their own; what they need comes in through the app
 * handle and the arguments.
 */
#include "cloud_uploads/commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "cloud_uploads/bucket_links.hpp"
#include "cloud_uploads/cloud_shares.hpp"
#include "cloud_uploads/temporary_hosts.hpp"
#include "cloud_uploads/upload_queue.hpp"
#include "commands/bind.hpp"

namespace velmora::cloud_uploads {
namespace {

using commands::bind_blocking;
using commands::CommandId;
// Sources are local paths (or addresses): read as paths, so a NUL inside one
// is refused before it could name the file before it.
using Sources = std::vector<commands::PathArg>;

// A failure leaves here unchanged before the value is read, so the dereference below is reached
// only with a published share.
core::Result<core::Json> as_answer(core::Result<PublishedImageUrls> published) {
  VELMORA_TRY(published);
  return published_urls_json(*published);
}

// Both flags stay optional on the way to the upload, so an argument left out can still be told
// from an explicit false there.
core::Result<std::vector<std::string>> upload_wallet_reference_images_command(const shell::AppHandle& app,
                                                                              Sources sources,
                                                                              std::optional<bool> preserve_image,
                                                                              std::optional<bool> video_media) {
  return upload_wallet_reference_images(app, commands::path_texts(std::move(sources)), preserve_image, video_media);
}

core::Result<core::Json> create_tmpfiles_public_image_urls(const shell::AppHandle& app, Sources sources) {
  return as_answer(upload_to_tmpfiles(app, commands::path_texts(std::move(sources))));
}

// The time is passed on as given: litterbox_time_value turns a missing or unlisted value into
// "1h", so an odd time does not fail the command.
core::Result<core::Json> create_litterbox_public_image_urls(const shell::AppHandle& app, Sources sources,
                                                            const std::optional<std::string>& time) {
  return as_answer(upload_to_litterbox(app, commands::path_texts(std::move(sources)), time));
}

core::Result<core::Json> create_oss_public_image_urls(const shell::AppHandle& app, Sources sources) {
  return as_answer(publish_oss_image_urls(app, commands::path_texts(std::move(sources))));
}

core::Result<void> delete_oss_public_image_urls(const shell::AppHandle& app, const std::string& share_id) {
  return delete_oss_image_share(app, share_id);
}

core::Result<core::Json> create_r2_public_image_urls(const shell::AppHandle& app, Sources sources) {
  return as_answer(publish_r2_image_urls(app, commands::path_texts(std::move(sources))));
}

core::Result<void> delete_r2_public_image_urls(const shell::AppHandle& app, const std::string& share_id) {
  return delete_r2_temporary_images(app, share_id);
}

}  // namespace

// The names after a handler follow the order of its parameters behind the app handle, so a handler
// whose parameters are reordered needs its names reordered here too.
core::Result<void> bind_cloud_upload_commands(commands::CommandRegistry& registry) {
  // The braced list is evaluated in full before the loop starts, so a failed binding does not keep
  // the later ones from being tried. The loop then reports the first failure in list order.
  for (const core::Result<void>& bound : {
           bind_blocking<CommandId::upload_wallet_reference_images>(registry, upload_wallet_reference_images_command,
                                                                    "sources", "preserveImage", "videoMedia"),
           bind_blocking<CommandId::create_tmpfiles_public_image_urls>(registry, create_tmpfiles_public_image_urls,
                                                                       "sources"),
           bind_blocking<CommandId::create_litterbox_public_image_urls>(
               registry, create_litterbox_public_image_urls, "sources", "time"),
           bind_blocking<CommandId::create_oss_public_image_urls>(registry, create_oss_public_image_urls, "sources"),
           bind_blocking<CommandId::delete_oss_public_image_urls>(registry, delete_oss_public_image_urls, "shareId"),
           bind_blocking<CommandId::create_r2_public_image_urls>(registry, create_r2_public_image_urls, "sources"),
           bind_blocking<CommandId::delete_r2_public_image_urls>(registry, delete_r2_public_image_urls, "shareId"),
       }) {
    if (!bound) return bound;
  }
  return {};
}

}  // namespace velmora::cloud_uploads
