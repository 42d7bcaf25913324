#pragma once
// The skills service of a running application: the skills folder, the
// previews waiting for an install, the busy flag that keeps inspect, install
// and manage apart, and the table of running requests with their cancel
// flags. Made on the first skill command and kept until the application ends;
// nothing of it is saved.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/json/json.hpp"
#include "core/poisoned_mutex.hpp"
#include "core/random.hpp"
#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/may_wait.hpp"
#include "skills/github_source.hpp"
#include "skills/skill_records.hpp"

namespace velmora::skills {

inline constexpr std::int64_t kPreviewLifetimeMillis = 900'000;
inline constexpr std::size_t kMaxPendingPreviews = 20;
inline constexpr std::size_t kMaxRunningRequests = 8;

struct SkillPreview {
  std::string preview_id;
  std::string repository;
  std::string original_ref;
  std::string commit;
  std::vector<Package> candidates;
  std::int64_t expires_at = 0;
};
core::Json preview_json(const SkillPreview& preview);

// A preview with the SKILL.md texts read for it, by package id.
struct StoredPreview {
  SkillPreview preview;
  std::map<std::string, std::string> skill_texts;
};

// What the service needs of the application, so the operations run the same
// under a test as in the program.
struct SkillsEnvironment {
  const core::Clock* clock = &core::system_clock();
  // The application's random source (preview ids, staging folder names).
  core::Random& random;
  // What the process tree keeps from children: every file of the store is
  // checked against it.
  const platform::KeptFromChildren& kept;
  ApiSourceSettings api;
  // Asks the user (blocking the calling worker): true only for the confirm
  // button, false for cancel or a closed dialog. A dialog that could not be
  // shown is no answer: its error says so, and the same operation may be
  // asked for again.
  std::function<core::Result<bool>(platform::MayWait, const std::string& message)> confirm;
  // One github-skills-progress event.
  std::function<void(const std::string& request_id, std::uint64_t done, std::uint64_t total)> progress;
};

class Service {
 public:
  Service(std::filesystem::path root, SkillsEnvironment services)
      : skills_root(std::move(root)), environment(std::move(services)) {}

  const std::filesystem::path skills_root;
  const SkillsEnvironment environment;
  core::Poisonable<std::map<std::string, StoredPreview>> previews;
  std::atomic<std::uint8_t> busy{0};
  core::Poisonable<std::map<std::string, std::shared_ptr<CancelFlag>, std::less<>>> running_requests;
};

// Claims the busy flag for one operation and clears it when dropped;
// "另一个技能操作正在进行，请等待或取消" when another holds it.
class BusyClaim {
 public:
  static core::Result<BusyClaim> claim(Service& service);
  BusyClaim(BusyClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  BusyClaim& operator=(BusyClaim&&) = delete;
  ~BusyClaim() {
    if (flag_) flag_->exchange(0);
  }

 private:
  explicit BusyClaim(std::atomic<std::uint8_t>& flag) : flag_(&flag) {}
  std::atomic<std::uint8_t>* flag_;
};

// 48 lower-case hex digits from 24 fresh random bytes (preview ids, staging names).
std::string fresh_hex_name(core::Random& random);

}  // namespace velmora::skills
