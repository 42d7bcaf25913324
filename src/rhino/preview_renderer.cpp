#include "rhino/preview_renderer.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/base64.hpp"
#include "core/random.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/headless_process.hpp"
#include "rhino/installation.hpp"
#include "rhino/rhino_folders.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_options.hpp"

namespace velmora::rhino {

namespace {

constexpr std::string_view kPreviewRequest = R"({"jsonrpc":"2.0","id":1,"method":"velmora/previewArchive"})";

// A folder of its own beside the snapshot, holding it as "snapshot.3dm"
// while the host renders; removed with everything in it.
class RenderFolder {
 public:
  static core::Result<RenderFolder> create(const std::filesystem::path& snapshot) {
    const auto path = snapshot.parent_path() / platform::random_temp_name(core::os_random());
    if (::mkdir(path.c_str(), 0700) != 0) return core::fail(platform::os_error_text(errno));
    RenderFolder folder(path);
    std::error_code error;
    std::filesystem::copy_file(snapshot, path / "snapshot.3dm", error);
    if (error) return core::fail(platform::os_error_text(error));
    return folder;
  }
  RenderFolder(RenderFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  RenderFolder(const RenderFolder&) = delete;
  RenderFolder& operator=(const RenderFolder&) = delete;
  RenderFolder& operator=(RenderFolder&&) = delete;
  ~RenderFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit RenderFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

class HeadlessPreviewRenderer final : public attachments::RhinoPreviewRenderer {
 public:
  HeadlessPreviewRenderer(platform::FileRegistry registry, std::filesystem::path resource_dir,
                          std::filesystem::path beta_folder)
      : registry_(std::move(registry)), resource_dir_(std::move(resource_dir)), beta_folder_(std::move(beta_folder)) {}

  bool installed(int major) const override { return locate_rhino_install(registry_, major).has_value(); }

  core::Result<std::vector<std::uint8_t>> render(const std::filesystem::path& snapshot, int major) override {
    auto folder = RenderFolder::create(snapshot);
    VELMORA_TRY(folder);
    std::vector<std::string> errors;
    const std::vector<int> majors = major == 9 ? std::vector<int>{9} : std::vector<int>{8, 9};
    for (const int candidate : majors) {
      const auto install = locate_rhino_install(registry_, candidate);
      if (!install) continue;
      auto program = locate_headless_program(resource_dir_, candidate);
      if (!program) {
        errors.push_back(std::move(program.error()));
        continue;
      }
      const auto limit = candidate == 9 ? std::chrono::seconds(20) : std::chrono::seconds(75);
      auto result = start_rhino_headless_process(*program, *install, folder->path(), std::string(kPreviewRequest), limit);
      if (result) return decode_rhino_preview_data(*result);
      errors.push_back("Rhino " + std::to_string(candidate) + " 独立内核：" + result.error());
      if (candidate == 9) errors.push_back("Rhino 9 后台插件：" + plugin_route_failure());
    }
    if (errors.empty()) return core::fail(std::string("生成模型预览需要本机 Rhino 8 或 9。"));
    std::string joined;
    for (const auto& error : errors) joined += (joined.empty() ? "" : "\n") + error;
    return core::fail(joined);
  }

 private:
  // Why the background Rhino 9 cannot draw the preview: no registered
  // background instance, or (with one) that this build does not hand
  // previews to instances yet.
  std::string plugin_route_failure() const {
    auto instances = read_beta_descriptors(beta_folder_);
    if (!instances) return instances.error();
    const bool candidate = std::any_of(instances->begin(), instances->end(), [](const core::Json& d) {
      const auto* major = core::json_find(d, "backgroundRhinoMajor");
      const auto* pid = core::json_find(d, "processId");
      return major && major->is_number_integer() && major->get<std::int64_t>() == 9 && pid &&
             pid->is_number_integer() && pid->get<std::int64_t>() >= 0;
    });
    if (!candidate) return "没有已连接的 Rhino 9 后台插件。";
    return "此版本尚不能通过后台插件生成预览。";
  }

  platform::FileRegistry registry_;
  std::filesystem::path resource_dir_;
  std::filesystem::path beta_folder_;
};

}  // namespace

core::Result<std::vector<std::uint8_t>> decode_rhino_preview_data(const core::Json& value) {
  if (!value.is_string()) return core::fail(std::string("Rhino 预览结果无效"));
  auto bytes = core::base64_decode(value.get<std::string>());
  if (!bytes) return core::fail(std::string("Rhino 预览图像编码无效"));
  return bytes;
}

std::shared_ptr<attachments::RhinoPreviewRenderer> headless_preview_renderer(platform::FileRegistry registry,
                                                                             std::filesystem::path resource_dir,
                                                                             std::filesystem::path beta_folder) {
  return std::make_shared<HeadlessPreviewRenderer>(std::move(registry), std::move(resource_dir),
                                                   std::move(beta_folder));
}

attachments::RhinoPreviewSource rhino_preview_source() {
  return {[](const shell::AppHandle& app) -> std::shared_ptr<attachments::RhinoPreviewRenderer> {
    auto registry = registry_file(app);
    auto beta = rhino_beta_folder(app);
    if (!registry || !beta) return attachments::missing_rhino_renderer();
    return headless_preview_renderer(platform::FileRegistry(*registry), app.options().resource_dir, *beta);
  }};
}

}  // namespace velmora::rhino
