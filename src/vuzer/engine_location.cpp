/*
 * Finds a copy of the engine whose files match the pinned digests, installing one from the
 * registry if none is found, and finds the Node executable to go with it. The search tries an
 * explicit override, then the usual package prefixes, then the private install folder. A download
 * passes through a digest check, an unpack into a work folder and a rename into place. Without
 * pins nothing can be verified, so neither a found copy nor a download is accepted.
 */
#include "vuzer/engine_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "archive/tar_reader.hpp"
#include "core/json/parse.hpp"
#include "core/bytes.hpp"
#include "core/sha.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "net/http_status_text.hpp"
#include "platform/durable_files.hpp"
#include "platform/program_names.hpp"
#include "vuzer/download_base.hpp"

namespace velmora::vuzer {
namespace {

namespace fs = std::filesystem;

// The most bytes an archive may unpack to, and its most entries: bounds for a
// download that passed its digest only if the pins themselves are wrong.
constexpr std::uint64_t kMaxUnpackedBytes = 64ull << 20;
constexpr std::size_t kMaxArchiveEntries = 4096;
constexpr std::uint64_t kMaxArchiveBytes = 4'194'304;

// Serialises reuse check, download and install within this process.
std::mutex& install_lock() {
  static std::mutex lock;
  return lock;
}

// Upper-case digits are refused because the digests are later compared as lower-case text.
bool is_hex_digest(const core::Json& value, std::size_t digits) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() == digits &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The file's whole content when it is a regular file (no link) of at most `limit` bytes.
std::optional<std::string> read_regular_file(const fs::path& path, std::uint64_t limit) {
  // The type and size are taken from the open descriptor, so they describe the very file that is
  // read even if the path is replaced meanwhile. O_NOFOLLOW refuses a link only in the last path
  // component.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  platform::UniqueFd file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  // Reads exactly the size seen at the start. A file that shrinks meanwhile gives a read of 0 and
  // counts as unreadable.
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

// Uses symlink_status, so a link to a regular file does not count.
bool is_plain_file(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

// The gzip-compressed TAR stream held in memory, with its decoded size bounded.
class GzipMemoryInput final : public archive::TarInput {
 public:
  // Keeps only a pointer to the bytes, which must outlive this object. The cast is there because
  // zlib's input pointer may not be const; inflate does not write through it.
  explicit GzipMemoryInput(std::span<const std::uint8_t> bytes) {
    stream_.next_in = const_cast<Bytef*>(bytes.data());
    stream_.avail_in = static_cast<uInt>(bytes.size());
    // In zlib's terms, 15 is the largest window and the added 16 accepts a gzip wrapper only.
    ok_ = ::inflateInit2(&stream_, 15 + 16) == Z_OK;
  }
  ~GzipMemoryInput() override {
    if (ok_) ::inflateEnd(&stream_);
  }
  GzipMemoryInput(const GzipMemoryInput&) = delete;
  GzipMemoryInput& operator=(const GzipMemoryInput&) = delete;

  // Fills all of `out` or reports why not. Ended is given only on a clean boundary: if 512 bytes
  // remain when 1024 are asked for, the read fails, so a cut-off archive is not taken for a
  // complete one.
  Read read(std::span<std::uint8_t> out) override {
    if (!ok_) return Read::Failed;
    std::size_t filled = 0;
    while (filled < out.size()) {
      if (ended_) return filled == 0 ? Read::Ended : Read::Failed;
      stream_.next_out = out.data() + filled;
      stream_.avail_out = static_cast<uInt>(out.size() - filled);
      const int rc = ::inflate(&stream_, Z_NO_FLUSH);
      const std::size_t got = out.size() - filled - stream_.avail_out;
      filled += got;
      produced_ += got;
      // Counts across all reads, so a small archive that expands enormously is stopped by its
      // total output.
      if (produced_ > kMaxUnpackedBytes) return Read::Failed;
      // A call that yields nothing with all input used up means a truncated stream; it fails here
      // instead of looping forever.
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK || (got == 0 && stream_.avail_in == 0)) {
        return Read::Failed;
      }
    }
    return Read::Filled;
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
  bool ended_ = false;
  std::uint64_t produced_ = 0;
};

// The entry's path below the work folder, or nothing when it could leave it.
std::optional<fs::path> safe_member_path(std::string_view name) {
  fs::path relative;
  // "./package/bin/a" becomes "package/bin/a" and "/x/y" becomes "x/y", while "a/../b" is refused
  // outright even though it would stay inside.
  for (const auto& part : fs::path(std::string(name))) {
    const std::string text = part.string();
    if (text.empty() || text == "." || text == "/") continue;
    if (text == ".." || part.is_absolute()) return std::nullopt;
    relative /= part;
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

// Stops at the first bad entry and leaves what it has written; the caller removes the work folder.
core::Result<void> unpack(std::span<const std::uint8_t> archive, const fs::path& work) {
  GzipMemoryInput input(archive);
  archive::TarReader tar(input);
  std::size_t entries = 0;
  while (true) {
    auto entry = tar.next();
    VELMORA_TRY(entry);
    if (!*entry) return {};
    const archive::TarEntry& member = **entry;
    if (++entries > kMaxArchiveEntries) return core::fail("too many archive entries");
    // Type 'g' is a pax global header, which carries metadata and no file. It still counts towards
    // the entry limit.
    if (member.type == 'g') continue;
    const auto relative = safe_member_path(member.name);
    if (!relative) return core::fail("archive entry outside its folder: " + member.name);
    const fs::path target = work / *relative;
    std::error_code error;
    if (member.type == '5') {
      fs::create_directories(target, error);
      if (error) return core::fail(error.message());
      continue;
    }
    // Links and other special entries are refused, so no later entry can be written through a link
    // that the archive itself created.
    if (!member.regular()) return core::fail("unsupported archive entry: " + member.name);
    // An archive may list a file without listing its folder first.
    fs::create_directories(target.parent_path(), error);
    if (error) return core::fail(error.message());
    std::string data;
    auto read = tar.read_data(data);
    VELMORA_TRY(read);
    // O_EXCL makes a second entry with the same name fail instead of overwriting the first.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return core::fail(std::error_code(errno, std::generic_category()).message());
    platform::UniqueFd file(fd);
    auto written = platform::write_all(fd, data);
    VELMORA_TRY(written);
  }
}

core::Result<std::string> download_archive(const EngineLookup& lookup) {
  const std::string base = download_base(lookup.env, kRegistryVariable);
  if (base.empty()) return core::fail("首次建模需要联网下载 Vuzer 引擎：no package registry is configured");
  net::ClientConfig config;
  config.connect_timeout = lookup.connect_timeout;
  config.total_timeout = lookup.request_timeout;
  auto client = net::HttpClient::create(std::move(config));
  VELMORA_TRY(client);
  std::string body;
  bool too_large = false;
  auto request = net::get_request(base + std::string(kArchivePath));
  request.on_head = [](long status, const net::HttpHeaders&) -> core::Result<void> {
    if (status >= 400) return core::fail("HTTP status " + net::http_status_text(status));
    return {};
  };
  request.body_sink = [&](std::string_view chunk) -> core::Result<void> {
    // Checked before appending, so the body never exceeds the limit. The flag lets the size
    // message survive whatever error send reports for the aborted transfer.
    if (body.size() + chunk.size() > kMaxArchiveBytes) {
      too_large = true;
      return core::fail("Vuzer 引擎下载大小异常。");
    }
    body.append(chunk);
    return {};
  };
  request.max_body_bytes = kMaxArchiveBytes + 1;
  auto response = (*client)->send(std::move(request));
  if (too_large) return core::fail("Vuzer 引擎下载大小异常。");
  if (!response) {
    const net::HttpError& error = response.error();
    // Separates a transfer that broke off after a good status from one that never got that far;
    // each has its own message.
    const bool head_arrived = error.response_status != 0 && error.response_status < 400;
    if (error.stage == net::NetworkStage::body && head_arrived) return core::fail("读取 Vuzer 引擎下载失败：" + error.message);
    return core::fail("首次建模需要联网下载 Vuzer 引擎：" + error.message);
  }
  return body;
}

}  // namespace

// All or nothing: one absent or malformed digest discards the whole set, so a partly pinned
// package can't arise.
std::optional<EnginePins> load_engine_pins(const fs::path& resource_dir) {
  if (resource_dir.empty()) return std::nullopt;
  const auto text = read_regular_file(resource_dir / kPinsFile, 1 << 16);
  if (!text) return std::nullopt;
  auto document = core::parse_json(*text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto files = document->find("files");
  const auto archive = document->find("archive");
  // 128 hex digits are the length of a SHA-512, used for the archive; the 64 digits required below
  // are that of a SHA-256, used for single files.
  if (files == document->end() || !files->is_object() || archive == document->end() || !is_hex_digest(*archive, 128)) {
    return std::nullopt;
  }
  EnginePins pins;
  pins.archive = archive->get<std::string>();
  // pins.files[i] belongs to kPackageFiles[i], a pairing that verify_vuzer_cli relies on.
  for (std::size_t i = 0; i < kPackageFiles.size(); ++i) {
    const auto digest = files->find(kPackageFiles[i]);
    if (digest == files->end() || !is_hex_digest(*digest, 64)) return std::nullopt;
    pins.files[i] = digest->get<std::string>();
  }
  return pins;
}

// Accepts only an absolute <root>/bin/vuzer.mjs and hashes every listed file under that root, not
// just the entry script.
bool verify_vuzer_cli(const fs::path& entry, const EnginePins& pins) {
  if (!entry.is_absolute() || !entry.has_parent_path()) return false;
  const fs::path bin = entry.parent_path();
  // The parent of the root folder is the root itself, so these comparisons catch paths too short
  // to have a package folder.
  if (bin == entry || !bin.has_parent_path() || bin.parent_path() == bin) return false;
  const fs::path root = bin.parent_path();
  if (entry.filename() != "vuzer.mjs" || bin.filename() != "bin") return false;
  for (std::size_t i = 0; i < kPackageFiles.size(); ++i) {
    const auto bytes = read_regular_file(root / kPackageFiles[i], kMaxPackageFileBytes);
    if (!bytes) return false;
    if (core::to_hex_lower(core::sha256(core::byte_span(*bytes))) != pins.files[i]) return false;
  }
  return true;
}

// Checks presence only, not digests; whoever uses the returned entry still has to verify it.
std::optional<fs::path> vuzer_package_entry(const fs::path& package) {
  for (const std::string_view file : {"bin/vuzer.mjs", "wasm/vuzer.wasm", "lib/index.mjs"}) {
    if (!is_plain_file(package / file)) return std::nullopt;
  }
  return package / "bin" / "vuzer.mjs";
}

core::Result<fs::path> install_vuzer_engine(const fs::path& install_root, std::span<const std::uint8_t> archive,
                                            const EnginePins& pins, core::Random& random) {
  // Comes before any unpacking, so the decompressor and TAR reader see only bytes that match the
  // pin.
  if (core::to_hex_lower(core::sha512(archive)) != pins.archive) {
    return core::fail("Vuzer 引擎下载不完整或版本校验未通过，请重试。");
  }
  fs::path work;
  // mkdir both tests and claims the name. A taken name leads to another try, up to the attempt
  // limit; any other error ends at once.
  for (int attempt = 0;; ++attempt) {
    work = install_root / platform::random_temp_name(random);
    if (::mkdir(work.c_str(), 0755) == 0) break;
    if (errno != EEXIST || attempt + 1 >= platform::kTempNameAttempts) {
      return core::fail(std::error_code(errno, std::generic_category()).message());
    }
  }
  // Wrapped in a lambda so that the work folder is removed after success and failure alike.
  const auto outcome = [&]() -> core::Result<fs::path> {
    if (auto unpacked = unpack(archive, work); !unpacked) return core::fail("解压 Vuzer 引擎失败：" + unpacked.error());
    if (!vuzer_package_entry(work / "package")) return core::fail("Vuzer 压缩包缺少运行文件。");
    const fs::path installed = install_root / kEngineVersion;
    std::error_code error;
    // The work folder lies inside install_root, so this is a rename within one tree. It fails if a
    // filled version folder is already there, for instance from another process that finished
    // first; that copy is then used if its runtime files are present.
    fs::rename(work / "package", installed, error);
    if (!error) return installed / "bin" / "vuzer.mjs";
    if (auto entry = vuzer_package_entry(installed)) return *entry;
    return core::fail("保存 Vuzer 引擎失败：" + error.message());
  }();
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return outcome;
}

core::Result<fs::path> locate_vuzer_cli(const EngineLookup& lookup, core::Random& random) {
  static const EnginePins kNoPins{};
  const EnginePins& pins = lookup.pins ? *lookup.pins : kNoPins;
  const auto verify = [&](const fs::path& entry) { return lookup.pins && verify_vuzer_cli(entry, pins); };
  const auto env = [&](std::string_view name) { return lookup.env(name); };

  // An override that is set is final: if it fails verification, the search does not move on to
  // other places. A blank value counts as unset.
  if (const auto override_path = env(kCliOverrideVariable); override_path && !core::trim_unicode(*override_path).empty()) {
    if (verify(fs::path(*override_path))) return fs::path(*override_path);
    return core::fail("指定的 Vuzer CLI 未通过 0.4.5 校验。" + std::string(kInstallHint));
  }

  // The order is the priority, as the first verified copy wins.
  std::vector<fs::path> prefixes = {lookup.roaming_data_dir / "tools" / "vuzer", lookup.local_data_dir / "tools" / "vuzer"};
  // Relative values are ignored, since their meaning would depend on the current folder.
  const auto absolute = [&](std::string_view name) -> std::optional<fs::path> {
    auto value = env(name);
    if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
    return fs::path(*value);
  };
  if (auto prefix = absolute("NPM_CONFIG_PREFIX")) prefixes.push_back(*prefix);
  if (auto appdata = absolute("APPDATA")) prefixes.push_back(*appdata / "npm");
  for (const std::string_view name : {"HOME", "USERPROFILE"}) {
    if (auto home = absolute(name)) {
      prefixes.push_back(*home / ".local");
      prefixes.push_back(*home / ".npm-global");
      prefixes.push_back(*home);
    }
  }
  // "/w/node_modules/.bin" adds "/w", "/w/node_modules" and the entry itself; "/usr/bin" adds
  // "/usr" and "/usr/bin".
  for (const fs::path& entry : absolute_path_entries(lookup.env)) {
    if (entry.filename() == ".bin" && entry.parent_path().filename() == "node_modules") {
      prefixes.push_back(entry.parent_path().parent_path());
    }
    if (entry.has_parent_path() && entry.parent_path() != entry) prefixes.push_back(entry.parent_path());
    prefixes.push_back(entry);
  }
  for (const fs::path& prefix : prefixes) {
    // Covers both layouts, with node_modules directly under the prefix or under its lib folder.
    for (const fs::path& root : {prefix / "node_modules" / "vuzer-3d", prefix / "lib" / "node_modules" / "vuzer-3d"}) {
      const fs::path entry = root / "bin" / "vuzer.mjs";
      if (verify(entry)) return entry;
    }
  }
  if (!lookup.pins) return core::fail("Vuzer 运行文件未通过 0.4.5 校验。" + std::string(kInstallHint));

  const fs::path install_root = lookup.local_data_dir / "tools" / "vuzer-3d";
  core::Result<fs::path> outcome = [&]() -> core::Result<fs::path> {
    std::lock_guard guard(install_lock());
    // Repeated under the lock, so a thread that waited finds the finished install and skips the
    // download.
    if (auto entry = vuzer_package_entry(install_root / kEngineVersion)) return *entry;
    std::error_code error;
    fs::create_directories(install_root, error);
    if (error) return core::fail("准备 Vuzer 引擎失败：创建 Vuzer 引擎目录失败：" + error.message() + "。" + std::string(kInstallHint));
    auto archive = download_archive(lookup);
    if (!archive) return core::fail("准备 Vuzer 引擎失败：" + archive.error() + "。" + std::string(kInstallHint));
    auto installed = install_vuzer_engine(install_root, core::byte_span(*archive), pins, random);
    if (!installed) return core::fail("准备 Vuzer 引擎失败：" + installed.error() + "。" + std::string(kInstallHint));
    return installed;
  }();
  VELMORA_TRY(outcome);
  // Needed for every path above: a reused folder has been checked for presence only, and a new one
  // only through its archive.
  if (!verify(*outcome)) return core::fail("Vuzer 运行文件未通过 0.4.5 校验。" + std::string(kInstallHint));
  return outcome;
}

// Only composes the path; locate_node_exe tests whether a file is there.
std::optional<fs::path> resolve_node_exe_path(const std::optional<fs::path>& runtime_dir) {
  if (!runtime_dir) return std::nullopt;
  return *runtime_dir / platform::kNodeExecutable;
}

// The given candidate must itself be a regular file, while a PATH entry may be a link to one,
// because fs::status follows links.
core::Result<fs::path> locate_node_exe(const std::optional<fs::path>& candidate, const platform::EnvLookup& env) {
  if (candidate && is_plain_file(*candidate)) return *candidate;
  for (const fs::path& entry : absolute_path_entries(env)) {
    const fs::path node = entry / platform::kNodeExecutable;
    std::error_code error;
    if (fs::status(node, error).type() == fs::file_type::regular) return node;
  }
  return core::fail(std::string(kNoNodeText));
}

// Keeps the order of PATH and drops empty and relative entries: "/a::b:/c" gives "/a" and "/c".
std::vector<fs::path> absolute_path_entries(const platform::EnvLookup& env) {
  std::vector<fs::path> entries;
  const auto path = env("PATH");
  if (!path) return entries;
  std::string_view rest = *path;
  while (true) {
    const auto colon = rest.find(':');
    const fs::path entry(std::string(rest.substr(0, colon)));
    if (entry.is_absolute()) entries.push_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return entries;
}

}  // namespace velmora::vuzer
