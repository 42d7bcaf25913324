/*
 * Feeds made-up drop data to the drop code and records the events the app emits in answer.
 * FedDropData hands out a file by index in the medium chosen for it; a stream may stop at a Gate
 * before its first read until the test releases it or the drop is cancelled. DropFixture builds an
 * app over a temporary folder and appends its events to a list under a mutex, waking waiters
 * through a condition variable. A test starts a drop, then waits on that list, or polls with
 * eventually when no event marks the change.
 */
#include "drop/drop_fixture.hpp"

#include <algorithm>
#include <cstring>
#include <thread>

#include "drop/native_drop.hpp"
#include "drop/virtual_file_reader.hpp"
#include "support/time_factor.hpp"

namespace velmora::drop::testing {
namespace {

// An upper bound, spent in full only when the awaited state does not come.
constexpr auto kEventWait = std::chrono::seconds(20);

// Reads `bytes` (or a generated PNG-headed run of zeros) in the pieces asked.
class FedStream final : public VirtualStream {
 public:
  FedStream(std::string bytes, std::uint64_t generated, std::shared_ptr<Gate> stall)
      : bytes_(std::move(bytes)), generated_(generated), stall_(std::move(stall)) {}
  Read read(std::span<std::uint8_t> buffer) override {
    // The gate is dropped after the first wait, so later reads go straight to the data. A
    // cancelled wait delivers no bytes.
    if (stall_) {
      const bool released = stall_->wait();
      stall_.reset();
      if (!released) return {kCallCancelled, 0};
    }
    const std::uint64_t size = generated_ != 0 ? generated_ : bytes_.size();
    // position_ never passes size, so the unsigned subtraction cannot wrap. Ten bytes read through
    // a buffer of four come as 4, 4 and 2, then as 0 with kOk, which marks the end.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - position_));
    // Each piece is worked out from its position, so a huge stream needs no memory of its own. A
    // piece starting at 6 gets head bytes 6 and 7, then zeros.
    if (generated_ != 0) {
      const std::string head = png_bytes(8);
      std::memset(buffer.data(), 0, n);
      for (std::size_t i = 0; i < n && position_ + i < head.size(); ++i) buffer[i] = static_cast<std::uint8_t>(head[position_ + i]);
    } else {
      std::memcpy(buffer.data(), bytes_.data() + position_, n);
    }
    position_ += n;
    return {kOk, n};
  }

 private:
  std::string bytes_;
  std::uint64_t generated_;
  std::uint64_t position_ = 0;
  std::shared_ptr<Gate> stall_;
};

}  // namespace

// The flag stays set, so a wait that begins after the release returns at once.
void Gate::release() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}
void Gate::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  changed_.notify_all();
}
// The flags are tested before sleeping, so an earlier release or cancel is not missed. If both
// have happened, the release wins and the answer is true.
bool Gate::wait() {
  std::unique_lock lock(mutex_);
  waiting_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return open_ || cancelled_; });
  waiting_ = false;
  return open_;
}
bool Gate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + test::scaled(kEventWait);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string png_bytes(std::size_t size) {
  // The signature is 8 bytes, and a smaller size still yields all of it; png_bytes(100) adds 92
  // fillers.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(std::max<std::size_t>(size, bytes.size()), 'x');
  return bytes;
}

FedDropData::FedDropData(std::vector<FedFile> files, std::map<std::string, std::string> blocks,
                         std::filesystem::path file_folder)
    : files_(std::move(files)), blocks_(std::move(blocks)), file_folder_(std::move(file_folder)) {
  // A descriptor passed in by the test is kept, so a test can supply one that does not match the
  // files.
  if (!files_.empty() && !blocks_.contains(std::string(kFormatFileGroupDescriptorW))) {
    std::vector<std::pair<std::string, std::uint64_t>> named;
    for (const auto& file : files_) named.emplace_back(file.name, file.declared);
    blocks_[std::string(kFormatFileGroupDescriptorW)] = build_file_group_descriptor(named);
  }
}

bool FedDropData::offers(std::string_view format) const {
  if (format == kFormatFileContents) return !files_.empty();
  return blocks_.contains(std::string(format));
}

std::optional<std::string> FedDropData::block(std::string_view format) const {
  const auto found = blocks_.find(std::string(format));
  if (found == blocks_.end()) return std::nullopt;
  return found->second;
}

std::variant<FileContentsMedium, HResult> FedDropData::file_contents(std::uint32_t index) {
  if (index >= files_.size()) return kFormatUnavailable;
  const FedFile& file = files_[index];
  switch (file.medium) {
    case FedFile::Medium::memory: {
      // The medium shares ownership of a copy, so its bytes outlive this object if need be.
      auto owner = std::make_shared<const std::string>(file.bytes);
      return FileContentsMedium{MemoryMedium{owner, *owner}};
    }
    case FedFile::Medium::stream:
      return FileContentsMedium{StreamMedium{std::make_unique<FedStream>(file.bytes, file.generated, file.stall)}};
    case FedFile::Medium::file: {
      // Named by index, not by the file's own name, and written again on each request.
      const auto path = file_folder_ / ("source-" + std::to_string(index));
      std::ofstream(path, std::ios::binary) << file.bytes;
      return FileContentsMedium{FileMedium{path}};
    }
    case FedFile::Medium::other:
      return FileContentsMedium{OtherMedium{64}};
  }
  return kFail;
}

HResult FedDropData::cancel_blocked_call() {
  ++cancel_calls_;
  // Which stream is blocked is not known here, so the gates of all files are cancelled.
  for (const auto& file : files_) {
    if (file.stall) file.stall->cancel();
  }
  return kOk;
}

DropFixture::DropFixture(bool with_plugin, std::shared_ptr<const core::Clock> clock)
    : local_(root_.path() / "local"),
      app_(test::registry_of({&bind_drop_commands}),
           [this, &clock] {
             auto options = test::small_options(clock);
             options.app_data_dir = root_.path();
             options.local_data_dir = local_;
             return options;
           }(),
           [with_plugin](shell::AppBuilder& builder) {
             if (with_plugin) builder.plugin(make_native_drop_plugin());
           }) {
  // Subscribing in the body matters: mutex_, changed_ and events_ are declared after subscription_
  // and exist only by now.
  subscription_ = app_.app().events().subscribe_all([this](const shell::EmittedEvent& event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    }
    changed_.notify_all();
  });
}

// Runs before any member is destroyed, so the manager stops while the app and its folders still
// exist.
DropFixture::~DropFixture() { stop_virtual_drop_manager(app()); }

std::shared_ptr<VirtualDropManager> DropFixture::manager(VirtualDropLimits limits) {
  auto made = std::make_shared<VirtualDropManager>(app(), local_ / "virtual-drops", limits);
  // A refused installation gives null, so callers must check before using the manager.
  if (!install_virtual_drop_manager(app(), made)) return nullptr;
  return made;
}

std::vector<shell::EmittedEvent> DropFixture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<core::Json> DropFixture::payloads(std::string_view event) const {
  std::vector<core::Json> found;
  for (const auto& emitted : events()) {
    if (emitted.event == event) found.push_back(emitted.payload);
  }
  return found;
}

// `done` runs with mutex_ held, so it must look at its argument and not call events(), payloads()
// or clear_events(), which lock the same mutex. Events recorded before the wait count too.
bool DropFixture::wait_for(const std::function<bool(const std::vector<shell::EmittedEvent>&)>& done) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, test::scaled(kEventWait), [&] { return done(events_); });
}

std::optional<core::Json> DropFixture::wait_for_status(const std::string& job_id, std::string_view state) const {
  std::optional<core::Json> found;
  wait_for([&](const std::vector<shell::EmittedEvent>& events) {
    for (const auto& event : events) {
      // The event name is tested first, so payloads of other events are not indexed.
      if (event.event == "virtual-drop://status" && event.payload["job_id"] == job_id && event.payload["status"] == state) {
        found = event.payload;
        return true;
      }
    }
    return false;
  });
  return found;
}

void DropFixture::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace velmora::drop::testing
