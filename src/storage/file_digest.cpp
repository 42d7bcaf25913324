/*
 * Digests a file by opening it once, checking the open descriptor against the kept secrets and
 * feeding each chunk read to one running SHA-256. The hex form only formats the result of the
 * binary one and passes its errors on.
 */
#include "storage/file_digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/result.hpp"
#include "platform/durable_files.hpp"
#include "platform/os_error.hpp"
#include "platform/secret_guard.hpp"

namespace velmora::storage {

core::Result<core::Sha256Digest> sha256_file(const std::filesystem::path& path,
                                             const platform::KeptFromChildren& kept) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::fail("读取文件失败: " + platform::os_error_text(errno));
  // Checked on the descriptor rather than the path, so the file judged is the file read even if
  // the name is changed meanwhile.
  if (platform::is_kept_secret(kept, fd.get())) return core::fail(std::string(platform::kSecretRefusedText));
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  core::Sha256 digest;
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return core::fail("计算 SHA256 失败: " + platform::os_error_text(errno));
    }
    if (got == 0) break;
    // A read may fill only part of the buffer; bytes past `got` are left over from earlier rounds.
    digest.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
  }
  return digest.finish();
}

core::Result<std::string> sha256_file_hex(const std::filesystem::path& path, const platform::KeptFromChildren& kept) {
  auto digest = sha256_file(path, kept);
  VELMORA_TRY(digest);
  return core::to_hex_upper(*digest);
}

}  // namespace velmora::storage
