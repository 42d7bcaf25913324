#pragma once
// The Vuzer model store: per conversation and model, numbered revision
// folders rev-<n> below "vuzer/<conversation key>/model-<id>" in each chat
// result folder, each holding scene.vuzer, title.txt, scene.glb and
// preview.png; and a revision index per model below the application data
// folder. A revision appears by one rename of a filled staging folder, so a
// reader never sees half a revision. New revisions go into the first result
// folder; reads search them all.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "attachments/preview_paths.hpp"
#include "core/json/record.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "vuzer/cancellation.hpp"

namespace velmora::vuzer {

inline constexpr std::string_view kInvalidModelIdText = "模型编号无效";
inline constexpr std::string_view kRevisionChangedText = "模型版本已更改，请重新读取模型后再修改。";
inline constexpr std::string_view kRevisionNotFoundText = "找不到此对话中的模型版本。";
inline constexpr std::string_view kDefaultTitle = "参数化模型";
inline constexpr std::uint64_t kMaxTitleBytes = 512;
inline constexpr std::uint64_t kMaxGlbBytes = 67'108'864;
inline constexpr std::uint64_t kMaxPngBytes = 4'194'304;

struct VuzerModelResult {
  std::string model_id;
  std::uint32_t revision = 0;
  std::string title;
  std::string code;
  std::string model_path;
  std::string preview_path;
  std::string source_path;
};

// A model folder with the revision it holds (0: none).
struct RevisionPlace {
  std::filesystem::path folder;
  std::uint32_t revision = 0;
};

core::Result<std::filesystem::path> vuzer_model_dir(const std::filesystem::path& base, std::string_view conversation_id,
                                                    std::string_view model_id);
core::Result<std::vector<std::filesystem::path>> vuzer_model_dirs(const std::vector<std::filesystem::path>& result_roots,
                                                                  std::string_view conversation_id,
                                                                  std::string_view model_id);
// revision-index/vuzer/<key>/model-<id>.json below the application data folder.
core::Result<std::filesystem::path> vuzer_revision_index_path(const std::filesystem::path& app_data_dir,
                                                              std::string_view conversation_id, std::string_view model_id);

// The highest revision of real folders named "rev-" and a canonical decimal.
core::Result<std::uint32_t> highest_vuzer_revision(const std::filesystem::path& model_dir);
// Exact revision, or the latest when `exact` is none.
core::Result<std::optional<RevisionPlace>> locate_vuzer_revision(const std::vector<std::filesystem::path>& dirs,
                                                                 std::optional<std::uint32_t> exact);
core::Result<RevisionPlace> load_vuzer_current_revision(const std::vector<std::filesystem::path>& dirs,
                                                        const std::filesystem::path& index_path);

// A filled staging folder, removed when dropped uncommitted.
class StagedVuzerRevision {
 public:
  StagedVuzerRevision(attachments::DirectoryChain chain, std::filesystem::path final_dir, VuzerModelResult record,
                      std::filesystem::path staging);
  StagedVuzerRevision(StagedVuzerRevision&& other) noexcept;
  StagedVuzerRevision& operator=(StagedVuzerRevision&&) = delete;
  ~StagedVuzerRevision();

  const std::filesystem::path& staging_dir() const { return staging_; }
  const VuzerModelResult& record() const { return record_; }

 private:
  friend core::Result<VuzerModelResult> commit_vuzer_revision(StagedVuzerRevision staged, const TurnSubscription* cancel);
  attachments::DirectoryChain chain_;
  std::filesystem::path final_dir_;
  VuzerModelResult record_;
  std::filesystem::path staging_;  // empty once committed or moved from
};

core::Result<StagedVuzerRevision> prepare_vuzer_revision(
    const std::filesystem::path& model_dir, std::string_view model_id, std::optional<std::uint32_t> expected_revision,
    const RevisionPlace& current, const std::optional<std::string>& title, std::string_view source,
    const platform::KeptFromChildren& kept, core::Random& random);
core::Result<VuzerModelResult> commit_vuzer_revision(StagedVuzerRevision staged, const TurnSubscription* cancel);
core::Result<void> write_vuzer_revision_index(const std::filesystem::path& index_path, std::uint32_t revision,
                                              const platform::KeptFromChildren& kept, core::Random& random);

core::Result<VuzerModelResult> read_vuzer_revision(const std::vector<std::filesystem::path>& dirs,
                                                   const std::filesystem::path& index_path, std::string_view model_id,
                                                   std::optional<std::uint32_t> exact,
                                                   const platform::KeptFromChildren& kept);

enum class RevisionFileKind { scene, preview, source, blend_scene, checked_source };
// The files of a revision are read checked against `kept`, the process
// tree's record: the engine writes them, so any may be a link it planted
// among the secrets.
core::Result<std::vector<std::uint8_t>> read_vuzer_revision_file(const std::filesystem::path& revision_dir,
                                                                 RevisionFileKind kind,
                                                                 const platform::KeptFromChildren& kept);
core::Result<std::string> read_vuzer_text_file(const std::filesystem::path& path,
                                               const platform::KeptFromChildren& kept, std::uint64_t limit);

core::Result<VuzerModelResult> vuzer_revision_record(const std::filesystem::path& revision_dir, std::string_view model_id,
                                                     std::uint32_t revision, std::string title, std::string code);

}  // namespace velmora::vuzer

template <>
struct velmora::core::JsonRecord<velmora::vuzer::VuzerModelResult> {
  using R = velmora::vuzer::VuzerModelResult;
  static constexpr std::string_view name = "VuzerModelResult";
  static constexpr auto fields =
      std::tuple{core::field("modelId", &R::model_id),       core::field("revision", &R::revision),
                 core::field("title", &R::title),            core::field("code", &R::code),
                 core::field("modelPath", &R::model_path),   core::field("previewPath", &R::preview_path),
                 core::field("sourcePath", &R::source_path)};
};
