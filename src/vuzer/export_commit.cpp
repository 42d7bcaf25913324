/*
 * Both entry points go through fill_and_move, which creates the temporary file, lets a callback
 * write the content, then syncs and moves it. The callback returns the byte count, so the refusal
 * of empty content is decided in one place for memory and file sources.
 */
#include "vuzer/export_commit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "platform/durable_files.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaveFailedPrefix = "另存文件失败：";
constexpr std::string_view kEmptyExportText = "导出文件为空";
constexpr std::size_t kCopyPiece = 8192;

core::Result<void> save_failed(std::string_view reason) { return core::fail(std::string(kSaveFailedPrefix) + std::string(reason)); }

// The temporary file beside the destination, deleted unless it was moved.
class Twin {
 public:
  // Covers each early return after creation. The descriptor is closed before the name is removed,
  // and a failed removal is ignored since a destructor cannot report it.
  ~Twin() {
    if (!file.path.empty()) {
      std::error_code ignored;
      file.fd = platform::UniqueFd();
      fs::remove(file.path, ignored);
    }
  }
  platform::TempFile file;
};

core::Result<void> fill_and_move(const fs::path& destination, const platform::KeptFromChildren& kept,
                                 core::Random& random, const std::function<core::Result<std::uint64_t>(int fd)>& fill) {
  const fs::path parent = destination.parent_path();
  // A bare out.glb has no parent folder and /tmp/ has no file name; both are refused.
  if (parent.empty() || !destination.has_filename()) return save_failed(std::make_error_code(std::errc::invalid_argument).message());
  auto created = platform::create_temp_file(parent, random, kept);
  if (!created) return save_failed(created.error());
  Twin twin{std::move(*created)};
  auto written = fill(twin.file.fd.get());
  if (!written) return save_failed(written.error());
  if (*written == 0) return save_failed(kEmptyExportText);
  // Must come before the move, or a crash could leave the destination's name on content that never
  // reached the disk.
  if (auto synced = platform::sync_file(twin.file.fd.get()); !synced) return save_failed(synced.error());
  if (const auto error = platform::move_twin_replacing(twin.file, destination); error) return save_failed(error.message());
  // The temporary name is gone after the move; an empty path tells the destructor to delete
  // nothing.
  twin.file.path.clear();
  return {};
}

}  // namespace

core::Result<void> commit_export_bytes(const fs::path& destination, std::span<const std::uint8_t> bytes,
                                       const platform::KeptFromChildren& kept, core::Random& random) {
  return fill_and_move(destination, kept, random, [&](int fd) -> core::Result<std::uint64_t> {
    auto written = platform::write_all(fd, bytes);
    VELMORA_TRY(written);
    return bytes.size();
  });
}

core::Result<void> commit_export_file(const fs::path& produced, const fs::path& destination, const fs::path& work_dir,
                                      bool keep_work_dir, const platform::KeptFromChildren& kept,
                                      core::Random& random) {
  // An inner function, so that its failure returns still reach the folder removal below, with the
  // source already closed.
  const auto outcome = [&]() -> core::Result<void> {
    platform::UniqueFd source(::open(produced.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source) return core::fail("读取导出结果失败：" + std::error_code(errno, std::generic_category()).message());
    return fill_and_move(destination, kept, random, [&](int fd) -> core::Result<std::uint64_t> {
      std::array<std::uint8_t, kCopyPiece> piece{};
      std::uint64_t copied = 0;
      while (true) {
        const ssize_t n = ::read(source.get(), piece.data(), piece.size());
        // An interrupted read is repeated. Short reads are normal, so just n bytes are written:
        // 10,000 bytes may come as 8192 and 1808, then 0 ends the copy.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return core::fail(std::error_code(errno, std::generic_category()).message());
        if (n == 0) return copied;
        auto written = platform::write_all(fd, std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n)));
        VELMORA_TRY(written);
        copied += static_cast<std::uint64_t>(n);
      }
    });
  }();
  if (!keep_work_dir) {
    std::error_code ignored;
    fs::remove_all(work_dir, ignored);
  }
  return outcome;
}

}  // namespace velmora::vuzer
