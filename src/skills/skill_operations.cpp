/*
 * Carries out skill requests: run_skill_request picks the operation by the request's type and
 * returns its result as JSON. Inspecting comes before installing, because install_operation takes
 * its preview out of service.previews and works only from that snapshot. Installing and managing
 * claim the service, check their input and ask the user, unless an install was preapproved, and
 * change the store only after a yes. The cancel flag is polled before and after the question,
 * which may stand open for long. Failures come back as texts in core::Result.
 */
#include "skills/skill_operations.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/os_error.hpp"
#include "skills/ref_advertisement.hpp"
#include "skills/skill_checks.hpp"
#include "skills/skill_preview.hpp"
#include "skills/skill_store.hpp"

namespace velmora::skills {
namespace fs = std::filesystem;
namespace {

// Apart from the action and the changes, everything shown comes from the inspected package, so the
// user agrees to one fixed commit. An empty directory is shown as the root.
std::string install_confirmation_text(const std::string& action, const Package& package, const std::string& changes) {
  std::string dependencies;
  for (const std::string& dependency : package.compatibility.dependencies) {
    if (!dependencies.empty()) dependencies += ", ";
    dependencies += dependency;
  }
  return "操作：" + action + "\n来源：" + package.repository + "\n目录：" +
         (package.directory.empty() ? std::string("（根目录）") : package.directory) + "\n固定 commit：" +
         package.commit + "\n技能：" + package.name + "\n说明：" + package.description + "\n文件：" +
         std::to_string(package.files.size()) + " 个 / " + std::to_string(package.total_bytes) + " 字节\n许可证：" +
         package.license + "\n兼容性：" + package.compatibility.level + " / 依赖：" + dependencies + "\n" + changes +
         "\n第三方低信任内容，兼容性不是安全审计。脚本仅保存不执行，不安装任何依赖。确认仅授权此技能、此版本、此操作；"
         "不会默认在会话启用。";
}

core::Result<core::Json> list_operation(Service& service) {
  auto records = list_installed_skills(service.skills_root, service.environment.kept);
  VELMORA_TRY(records);
  core::Json out = core::Json::array();
  for (const Installed& record : *records) out.push_back(installed_json(record));
  return out;
}

core::Result<core::Json> inspect_operation(Service& service, const std::string& request_id,
                                           const InspectRequest& request, const CancelFlag& cancelled) {
  auto api = build_api_source(service, request_id);
  VELMORA_TRY(api);
  auto preview = resolve_skill_repository(service, **api, request.source, cancelled);
  if (preview) return preview_json(*preview);
  // Only the quota error goes on to the second attempt; any other error is final. The test is on
  // the start of the text, so details may follow it.
  if (!preview.error().starts_with(kQuotaText)) return core::fail(std::move(preview.error()));

  // The anonymous REST quota is used up: the same inspection from the
  // repository's advertised refs and source archive.
  const std::string quota_text = std::move(preview.error());
  // In a lambda, so that VELMORA_TRY leaves only this attempt and its error can be joined to the
  // quota text below.
  auto fallback = [&]() -> core::Result<SkillPreview> {
    auto link = parse_repository_link(request.source.url, service.environment.api.hosts.web);
    VELMORA_TRY(link);
    // Git's smart-HTTP ref listing on the web host, outside the REST API whose quota has run out.
    const std::string refs_url = (*api)->hosts().web.text() + "/" + link->repository +
                                 ".git/info/refs?service=git-upload-pack";
    auto body = (*api)->download_public_resource(refs_url, kRefAdvertisementLimit, cancelled);
    VELMORA_TRY(body);
    auto advertisement = read_ref_advertisement(*body);
    VELMORA_TRY(advertisement);
    PublicModeSource public_source(std::move(advertisement->default_branch), std::move(advertisement->refs), **api);
    return resolve_skill_repository(service, public_source, request.source, cancelled);
  }();
  if (fallback) return preview_json(*fallback);
  // After a cancel the quota message would mislead, so only the second error is returned.
  if (cancelled.load()) return core::fail(std::move(fallback.error()));
  return core::fail(quota_text + "。读取公开源码包也未成功：" + fallback.error());
}

core::Result<Installed> install_operation(Service& service, const WorkerInput& input, const InstallRequest& request) {
  const CancelFlag& cancelled = *input.cancelled;
  auto api = build_api_source(service, input.request_id);
  VELMORA_TRY(api);
  // Claimed before the store is read and kept as a local to the end, so the claim spans the wait
  // for the user and the commit.
  auto claim = BusyClaim::claim(service);
  VELMORA_TRY(claim);
  VELMORA_TRY(ensure_no_reparse_points(service.skills_root));
  if (request.action != "install" && request.action != "update") return core::fail(std::string("安装操作无效"));

  // The preview is taken out of the map under the lock, so of two requests with one preview_id
  // only the first gets it. The block ends the lock before the dialog and any download.
  std::optional<StoredPreview> stored;
  {
    auto previews = service.previews.lock();
    if (!previews) return core::fail(std::string("技能状态锁不可用"));
    if (auto found = (*previews)->find(request.preview_id); found != (*previews)->end()) {
      stored = std::move(found->second);
      (*previews)->erase(found);
    }
  }
  if (!stored) return core::fail(std::string("检查已过期或已使用，请重新检查"));
  if (stored->preview.expires_at < service.environment.clock->now_unix_millis())
    return core::fail(std::string("检查已过期，请重新检查"));
  const auto candidate = std::find_if(stored->preview.candidates.begin(), stored->preview.candidates.end(),
                                      [&](const Package& package) { return package.id == request.skill_id; });
  if (candidate == stored->preview.candidates.end()) return core::fail(std::string("技能不属于该检查快照"));
  const Package package = *candidate;

  auto installed = list_installed_skills(service.skills_root, service.environment.kept);
  VELMORA_TRY(installed);
  std::optional<Installed> current;
  for (Installed& record : *installed)
    if (record.package.id == request.skill_id) current = std::move(record);
  if (request.action == "update" && !current) return core::fail(std::string("待更新技能未安装"));
  // Installing the same commit again is allowed and ends below with the existing record; a
  // different commit has to come as an update.
  if (request.action == "install" && current && current->package.commit != stored->preview.commit)
    return core::fail(std::string("该来源已安装其他版本，请使用检查更新"));

  const std::string changes = current ? describe_skill_version_changes(package.files, current->package) : "";
  const std::string text = install_confirmation_text(request.action, package, changes);
  VELMORA_TRY(check_cancelled(cancelled));
  auto confirmed = confirm_skill_install(service, input.may_wait, input.install_preapproved,
                                         request.use_in_current_conversation, text);
  if (!confirmed) {
    // Nobody was asked: the check stays usable for the same request again.
    if (auto previews = service.previews.lock()) (*previews)->insert_or_assign(request.preview_id, std::move(*stored));
    return core::fail(std::move(confirmed.error()));
  }
  // A no is an answer, so the preview stays used up and asking again takes a new inspection.
  if (!*confirmed) return core::fail(std::string("用户拒绝了技能操作；本任务不得再次请求相同操作"));
  VELMORA_TRY(check_cancelled(cancelled));
  if (current && current->package.commit == stored->preview.commit) return std::move(*current);

  // A fresh name keeps this attempt apart from leftovers of another. The link check runs before
  // the folder exists, so nothing is written through a linked parent.
  const fs::path staging = service.skills_root / "staging" / fresh_hex_name(service.environment.random);
  VELMORA_TRY(ensure_no_reparse_points(staging));
  std::error_code ec;
  fs::create_directories(staging / "files", ec);
  if (ec) return core::fail(platform::os_error_text(ec));
  // StagedVersion carries plain pointers to the skill texts, the cancel flag and the source, all
  // of which live in this function or its caller until the call returns.
  auto committed =
      commit_skill_version(StagedVersion{package, request.skill_id, service.skills_root, staging, current,
                                         &stored->skill_texts, &cancelled, api->get(), service.environment.clock},
                           service.environment.kept, service.environment.random);
  // Runs after success and failure alike. Its own error is dropped, so a failed cleanup does not
  // hide the result of the commit.
  if (fs::exists(staging, ec)) fs::remove_all(staging, ec);
  return committed;
}

std::string manage_confirmation_text(const ManageRequest& request, const Installed& record) {
  const std::string target = request.action == "rollback" ? request.version.value_or("") : record.package.commit;
  return "确认 " + request.action + " 技能“" + record.package.name + "”？\n来源：" + record.package.repository + " / " +
         record.package.directory + "\n当前固定版本：" + record.package.commit + "\n目标版本：" + target +
         "\n此操作仅影响该技能，不删除聊天、画布或其他技能。";
}

core::Result<core::Json> manage_operation(Service& service, platform::MayWait may_wait, const ManageRequest& request,
                                          const CancelFlag& cancelled) {
  auto claim = BusyClaim::claim(service);
  VELMORA_TRY(claim);
  const fs::path& root = service.skills_root;
  VELMORA_TRY(ensure_no_reparse_points(root));
  auto record = load_installed_skill(root, request.skill_id, service.environment.kept);
  VELMORA_TRY(record);
  // The action and version are checked before the user is asked. Since unknown actions end here,
  // the last branch further down can only be an uninstall.
  if (request.action == "rollback") {
    if (!request.version) return core::fail(std::string("请选择回退版本"));
    if (std::find(record->versions.begin(), record->versions.end(), *request.version) == record->versions.end())
      return core::fail(std::string("回退版本未安装"));
  } else if (request.action != "enable" && request.action != "disable" && request.action != "uninstall") {
    return core::fail(std::string("未知技能管理操作"));
  }
  VELMORA_TRY(check_cancelled(cancelled));
  if (!service.environment.confirm) return core::fail(confirmation_unavailable_text("no confirmation dialog"));
  auto confirmed = service.environment.confirm(may_wait, manage_confirmation_text(request, *record));
  VELMORA_TRY(confirmed);
  if (!*confirmed) return core::fail(std::string("用户拒绝了技能操作"));
  VELMORA_TRY(check_cancelled(cancelled));

  if (request.action == "enable" || request.action == "disable") {
    record->enabled = request.action == "enable";
  } else if (request.action == "rollback") {
    auto dir = skill_version_dir(root, request.skill_id, *request.version);
    VELMORA_TRY(dir);
    auto manifest = read_version_manifest(*dir, "回退版本清单损坏", service.environment.kept);
    VELMORA_TRY(manifest);
    // Replaces only the package; the enabled state and the list of installed versions stay as they
    // were.
    record->package = std::move(*manifest);
  } else {
    auto path = skill_record_path(root, request.skill_id);
    VELMORA_TRY(path);
    std::error_code ec;
    const fs::path backup = fs::path(*path).replace_extension(".backup");
    // The backup goes first: if it cannot be removed, the record is untouched and the skill
    // remains installed. The package files go last, so a failure there leaves files without a
    // record, not a record without files.
    if (fs::exists(backup, ec) && !fs::remove(backup, ec)) return core::fail(platform::os_error_text(ec));
    if (!fs::remove(*path, ec) && ec) return core::fail(platform::os_error_text(ec));
    const fs::path packages = root / "packages" / request.skill_id;
    // If the packages folder were a link, remove_all would delete inside its target.
    VELMORA_TRY(ensure_no_reparse_points(packages));
    if (fs::exists(packages, ec)) {
      fs::remove_all(packages, ec);
      if (ec) return core::fail(platform::os_error_text(ec));
    }
    // Returns here because the save below would write the record anew.
    return core::Json{{"uninstalled", request.skill_id}};
  }
  VELMORA_TRY(save_installed_skill(root, *record, service.environment.kept, service.environment.random));
  return installed_json(*record);
}

}  // namespace

core::Result<std::unique_ptr<ApiSource>> build_api_source(Service& service, const std::string& request_id) {
  ProgressReporter progress;
  if (service.environment.progress) {
    // request_id is copied, but service is held by reference, so the ApiSource must not outlive
    // the service. With no progress callback set, the reporter stays empty.
    progress = [&service, request_id](std::uint64_t done, std::uint64_t total) {
      service.environment.progress(request_id, done, total);
    };
  }
  return ApiSource::create(service.environment.api, *service.environment.clock, std::move(progress));
}

// Tells a missing answer apart from a refusal: this text allows a new request, while the one
// install_operation gives after a no forbids it.
std::string confirmation_unavailable_text(std::string_view reason) {
  return "无法显示技能操作确认（" + std::string(reason) + "）；操作未执行，用户没有拒绝，可以再次请求";
}

core::Result<bool> confirm_skill_install(Service& service, platform::MayWait may_wait, bool install_preapproved,
                                         bool use_in_current_conversation,
                                         const std::string& text) {
  // Preapproval comes before the dialog is looked at, so it works where none is available.
  // Otherwise true and false are the user's answer, and an error means nobody answered.
  if (install_preapproved) return true;
  if (!service.environment.confirm) return core::fail(confirmation_unavailable_text("no confirmation dialog"));
  return service.environment.confirm(may_wait, text + "\n会话使用：" +
                                     (use_in_current_conversation
                                          ? "用户确认安装后还将请求在当前对话使用此固定技能；不覆盖已选其他技能。"
                                          : "仅安装，不在当前对话启用。"));
}

core::Result<core::Json> run_skill_request(WorkerInput input) {
  Service& service = input.service;
  const CancelFlag& cancelled = *input.cancelled;
  return std::visit(
      [&](const auto& request) -> core::Result<core::Json> {
        using T = std::decay_t<decltype(request)>;
        if constexpr (std::same_as<T, ListRequest>) {
          return list_operation(service);
        } else if constexpr (std::same_as<T, InspectRequest>) {
          return inspect_operation(service, input.request_id, request, cancelled);
        } else if constexpr (std::same_as<T, InstallRequest>) {
          auto installed = install_operation(service, input, request);
          VELMORA_TRY(installed);
          return installed_json(*installed);
        } else if constexpr (std::same_as<T, ReadRequest>) {
          return read_skill_resource(service, request);
        } else if constexpr (std::same_as<T, SearchRequest>) {
          return search_skill_resources(service, request, cancelled);
        } else {
          // Takes every remaining type: a new request kind without a branch of its own lands here
          // and fails to compile unless it converts to ManageRequest.
          return manage_operation(service, input.may_wait, request, cancelled);
        }
      },
      input.request);
}

}  // namespace velmora::skills
