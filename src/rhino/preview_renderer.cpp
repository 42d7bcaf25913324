/*
 * Renders a model snapshot to image bytes by running Rhino's headless program, with a connected
 * background Rhino 9 plug-in as the last resort. rhino_preview_source gathers the app's folders
 * into PreviewPlaces, and the renderer made from them tries the suitable majors in turn,
 * collecting one error text per failed route. Both routes work on copies in private folders owned
 * by RenderFolder, which removes them on every way out, and both hand their answer to
 * decode_rhino_preview_data. The plug-in route depends on its order: the host prepares a model,
 * the plug-in tells where its workspaces are, and then the model is placed there and drawn.
 */
#include "rhino/preview_renderer.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "attachments/preview_paths.hpp"
#include "core/base64.hpp"
#include "core/random.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/process_tree.hpp"
#include "rhino/background_model.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/headless_process.hpp"
#include "rhino/installation.hpp"
#include "rhino/json_fields.hpp"
#include "rhino/kernel_binding.hpp"
#include "rhino/rhino_folders.hpp"
#include "shell/app_data_dir.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"

namespace velmora::rhino {

namespace {

constexpr std::string_view kPreviewRequest = R"({"jsonrpc":"2.0","id":1,"method":"velmora/previewArchive"})";
constexpr std::string_view kPreparePluginRequest = R"({"jsonrpc":"2.0","id":1,"method":"velmora/preparePluginPreview"})";
// Used in the locator request, in the expected path and in the workspace check of plugin_route;
// the three agree only while they share this value.
constexpr std::string_view kLocatorConversation = "rhino-preview-root";

// A folder of its own beside the snapshot, holding it as "snapshot.3dm"
// while the host renders; removed with everything in it.
class RenderFolder {
 public:
  static core::Result<RenderFolder> create(const std::filesystem::path& snapshot, core::Random& random) {
    const auto path = snapshot.parent_path() / platform::random_temp_name(random);
    // mkdir fails when the name already exists, so the folder is always newly made, and mode 0700
    // keeps it to the current user.
    if (::mkdir(path.c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));
    // The owner is constructed before the copy, so a copy that fails removes the new folder again
    // on return.
    RenderFolder folder(path);
    std::error_code error;
    std::filesystem::copy_file(snapshot, path / "snapshot.3dm", error);
    if (error) return core::fail(platform::os_error_text(error));
    return folder;
  }
  // The source's path is emptied explicitly because a moved-from path is not guaranteed to be
  // empty; otherwise the old object's destructor could delete the folder while the new one still
  // uses it.
  RenderFolder(RenderFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  RenderFolder(const RenderFolder&) = delete;
  RenderFolder& operator=(const RenderFolder&) = delete;
  RenderFolder& operator=(RenderFolder&&) = delete;
  ~RenderFolder() {
    // Removal is best effort: an error is dropped, since a destructor has no way to report it.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // An empty folder made by the caller, removed in the same way.
  static RenderFolder adopt(std::filesystem::path path) { return RenderFolder(std::move(path)); }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit RenderFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace

std::optional<std::string> choose_preview_instance(const std::vector<core::Json>& descriptors) {
  const core::Json* chosen = nullptr;
  bool chosen_only = false;
  for (const auto& descriptor : descriptors) {
    const auto* major = core::json_find(descriptor, "backgroundRhinoMajor");
    const auto* pid = core::json_find(descriptor, "processId");
    // Descriptors are untyped JSON, so each member is checked for presence and type before it is
    // read; one that does not fit is skipped, not reported.
    if (!major || !major->is_number_integer() || major->get<std::int64_t>() != 9 || !pid || !pid->is_number_integer() ||
        pid->get<std::int64_t>() < 0) {
      continue;
    }
    const auto* only = core::json_find(descriptor, "backgroundOnly");
    const bool background_only = only && only->is_boolean() && only->get<bool>();
    // A candidate replaces the choice when there is none yet, when it is background-only, or when
    // the current choice is not. For the sequence normal A, background-only B, normal C, A is
    // taken, B replaces it, and C is passed over.
    if (!chosen || background_only || !chosen_only) {
      chosen = &descriptor;
      chosen_only = background_only;
    }
  }
  const auto* id = chosen ? core::json_find(*chosen, "instanceId") : nullptr;
  // Only the chosen descriptor's id is looked at; if it is missing or not a string, no earlier
  // candidate is used in its place.
  if (!id || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

namespace {

class HeadlessPreviewRenderer final : public attachments::RhinoPreviewRenderer {
 public:
  HeadlessPreviewRenderer(PreviewPlaces places) : places_(std::move(places)) {}

  bool installed(int major) const override { return locate_rhino_install(places_.registry, major).has_value(); }

  core::Result<std::vector<std::uint8_t>> render(const std::filesystem::path& snapshot, int major) override {
    auto folder = RenderFolder::create(snapshot, places_.random);
    VELMORA_TRY(folder);
    std::vector<std::string> errors;
    // A model that needs 9 is tried there alone; any other major tries 8 first and then 9.
    const std::vector<int> majors = major == 9 ? std::vector<int>{9} : std::vector<int>{8, 9};
    for (const int candidate : majors) {
      const auto install = locate_rhino_install(places_.registry, candidate);
      // A major that is not installed adds no error, whereas an installed one without its headless
      // program does. The final message depends on this difference.
      if (!install) continue;
      auto program = locate_headless_program(places_.resource_dir, candidate);
      if (!program) {
        errors.push_back(std::move(program.error()));
        continue;
      }
      // Each attempt has its own limit. When Rhino 9 uses up its 20 seconds, the plug-in route
      // still follows with separate limits: 15 seconds to prepare the model and by default 30 for
      // the drawing.
      const auto limit = candidate == 9 ? std::chrono::seconds(20) : std::chrono::seconds(75);
      auto result = start_rhino_headless_process(places_.tree, *program, *install, folder->path(),
                                                 std::string(kPreviewRequest), limit);
      // A host that answers ends the search, so an answer that cannot be decoded is returned as
      // the error without trying another route.
      if (result) return decode_rhino_preview_data(*result);
      errors.push_back("Rhino " + std::to_string(candidate) + " 独立内核：" + result.error());
      if (candidate == 9) {
        auto drawn = plugin_route(*program, *install, folder->path());
        if (drawn) return drawn;
        errors.push_back("Rhino 9 后台插件：" + drawn.error());
      }
    }
    // The list is empty only when none of the candidate majors was found installed, since an
    // installed one either returns or leaves an error.
    if (errors.empty()) return core::fail(std::string("生成模型预览需要本机 Rhino 8 或 9。"));
    std::string joined;
    for (const auto& error : errors) joined += (joined.empty() ? "" : "\n") + error;
    return core::fail(joined);
  }

 private:
  // A background Rhino 9's plug-in draws the model: the headless program
  // prepares it, the plug-in is asked where its workspaces live, and the
  // prepared copy is put into a render workspace of its own there.
  core::Result<std::vector<std::uint8_t>> plugin_route(const std::filesystem::path& program,
                                                       const std::filesystem::path& install,
                                                       const std::filesystem::path& render_folder) const {
    auto descriptors = read_beta_descriptors(places_.beta_folder);
    VELMORA_TRY(descriptors);
    // An instance is chosen before the host is started, so without a connected plug-in the route
    // fails at once and does not spend up to 15 seconds on preparing a model.
    const auto instance = choose_preview_instance(*descriptors);
    if (!instance) return core::fail(std::string("没有已连接的 Rhino 9 后台插件。"));
    auto prepared = start_rhino_headless_process(places_.tree, program, install, render_folder,
                                                 std::string(kPreparePluginRequest), std::chrono::seconds(15));
    VELMORA_TRY(prepared);
    // Written by Rhino, a child: checked as a path it named.
    auto model = attachments::resolve_preview_path((render_folder / "plugin-preview.3dm").native(),
                                                   attachments::kMaxRhinoModelBytes, places_.tree.kept());
    VELMORA_TRY(model);
    const core::Json no_arguments = core::Json::object();
    auto located = send_background_model_request(places_.beta_folder, *instance,
                                                 {kLocatorConversation, "locator", 9, "context", no_arguments});
    VELMORA_TRY(located);
    const auto* reported = located->is_object() ? core::json_find(*located, "nativeWorkspaceDirectory") : nullptr;
    const auto expected = places_.generated_chat_root / kLocatorConversation / "rhino" / "locator";
    // A directory the plug-in reports is checked against the chat root and the locator names
    // before use; if it reports none, the path built from the app's own root is taken.
    auto checked = reported && reported->is_string()
                       ? check_generated_chat_workspace(reported->get<std::string>(), places_.generated_chat_root,
                                                        kLocatorConversation, "locator")
                       : core::Result<std::filesystem::path>(expected);
    VELMORA_TRY(checked);
    // The plug-in's root: three folders above the checked workspace.
    const auto root = checked->parent_path().parent_path().parent_path();
    if (!root.has_relative_path()) return core::fail(std::string("Rhino 预览目录无效"));
    {
      auto resolved = attachments::resolve_preview_file(root.native(), true);
      VELMORA_TRY(resolved);
    }
    // The name serves twice, as the folder below the root and as the conversation of the archive
    // request, so the plug-in looks in the folder made here. substr(4) drops the first four
    // characters of the random name.
    const std::string name = "rhino-preview-" + platform::random_temp_name(places_.random, 24).substr(4);
    if (::mkdir((root / name).c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));
    const RenderFolder plugin_folder = RenderFolder::adopt(root / name);
    auto archive = attachments::resolve_preview_file((plugin_folder.path() / "rhino" / "archive").native(), true);
    VELMORA_TRY(archive);
    // Rhino works in the folder: a link it left there is followed only
    // outside the secrets.
    auto twin =
        platform::create_temp_file(plugin_folder.path() / "rhino" / "archive", places_.random, places_.tree.kept());
    VELMORA_TRY(twin);
    VELMORA_TRY(platform::write_all(twin->fd.get(), *model));
    // Renaming after the write means working.3dm appears only with its full content. The temporary
    // file needs no cleanup of its own on failure, because plugin_folder removes everything below
    // it.
    if (const auto error = platform::rename_no_replace(twin->path, plugin_folder.path() / "rhino" / "archive" / "working.3dm")) {
      return core::fail(platform::os_error_text(error));
    }
    auto drawn = send_background_model_request_within(places_.beta_folder, *instance,
                                                      {name, "archive", 9, "preview", no_arguments},
                                                      places_.archive_preview_limit);
    VELMORA_TRY(drawn);
    const auto* mime = drawn->is_object() ? core::json_find(*drawn, "mimeType") : nullptr;
    if (!mime || *mime != "image/png") return core::fail(std::string("后台插件未返回 PNG 预览。"));
    const auto* data = core::json_find(*drawn, "data");
    // A missing data member is passed on as null, which the decoder refuses as not being a string.
    return decode_rhino_preview_data(data ? *data : core::Json(nullptr));
  }

  // Holds references to the random source and the process tree, so both must outlive the renderer.
  PreviewPlaces places_;
};

}  // namespace

core::Result<std::vector<std::uint8_t>> decode_rhino_preview_data(const core::Json& value) {
  if (!value.is_string()) return core::fail(std::string("Rhino 预览结果无效"));
  auto bytes = core::base64_decode(value.get<std::string>());
  if (!bytes) return core::fail(std::string("Rhino 预览图像编码无效"));
  return bytes;
}

std::shared_ptr<attachments::RhinoPreviewRenderer> headless_preview_renderer(PreviewPlaces places) {
  return std::make_shared<HeadlessPreviewRenderer>(std::move(places));
}

attachments::RhinoPreviewSource rhino_preview_source() {
  return {[](const shell::AppHandle& app) -> std::shared_ptr<attachments::RhinoPreviewRenderer> {
    auto registry = registry_file(app);
    auto beta = rhino_beta_folder(app);
    auto app_data = shell::app_data_dir_strict(app);
    if (!registry || !beta || !app_data) return attachments::missing_rhino_renderer();
    return headless_preview_renderer(PreviewPlaces{
        platform::FileRegistry(*registry, app.process_tree().kept(), app.random()), app.options().resource_dir, *beta,
        *app_data / "generated" / "chat", app.random(), app.process_tree()});
  }};
}

}  // namespace velmora::rhino
