#pragma once
// The data folder's files that hold a credential, in one list, and the one
// folder they live in: "private" in the data folder. The folder is made
// owner-only at start, before any child runs, and every confined child sees
// an empty read-only folder mounted over it (platform/session_hiding): a
// secret replaced there (a twin renamed over it) or made after a child
// started stays below that mount, where a mount over each file would be
// detached by the first rename onto it. Readers and writers of a secret take
// its path from secret_file_path, never from the data folder itself.
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace velmora::storage {

enum class SecretFile {
  cloud_session,      // the cloud session's access and refresh tokens
  extension_pairing,  // the browser extension's pairing secret
  bucket_settings,    // the user's bucket settings with its secret access key (placed by the user)
  network_proxy,      // the proxy address, which may carry a user name and password
  front_end_web_data, // folder: the front end's web view data (cookies, storage)
  tab_web_data,       // folder: the workbench browser tabs' cookies and storage
  shop_web_data,      // folder: the recharge and payment pages' cookies and storage
};

// Where a secret was before it had its folder: the data folder itself, or
// the local data folder.
enum class FormerPlace { data_folder, local_data_folder };

struct SecretFileEntry {
  SecretFile file;
  std::string_view name;   // the file's (or folder's) name, as it was at its former place
  std::string_view holds;  // what makes it a secret, for diagnostics and the README
  bool folder = false;     // a web view's data folder rather than one file
  FormerPlace former = FormerPlace::data_folder;
};

inline constexpr std::string_view kSecretsFolderName = "private";

inline constexpr std::array<SecretFileEntry, 7> kSecretFiles{{
    {SecretFile::cloud_session, "cloud_session.json", "the cloud session's access and refresh tokens"},
    {SecretFile::extension_pairing, "browser-extension.json", "the browser extension's pairing secret"},
    {SecretFile::bucket_settings, "r2.local.json", "the bucket's secret access key"},
    {SecretFile::network_proxy, "network_proxy.txt", "the proxy's user name and password"},
    {SecretFile::front_end_web_data, "webview", "the front end's cookies and web storage", true},
    {SecretFile::tab_web_data, "workspace-browser", "the workbench tabs' cookies and web storage", true},
    {SecretFile::shop_web_data, "recharge-webview", "the shop and payment pages' cookies and web storage", true,
     FormerPlace::local_data_folder},
}};

constexpr std::string_view secret_file_name(SecretFile file) {
  for (const auto& entry : kSecretFiles) {
    if (entry.file == file) return entry.name;
  }
  return {};
}

// <app_data_dir>/private.
std::filesystem::path secrets_folder(const std::filesystem::path& app_data_dir);
// <app_data_dir>/private/<name>.
std::filesystem::path secret_file_path(const std::filesystem::path& app_data_dir, SecretFile file);

// What an entry found at its former place is named in the secrets folder
// when it is not taken in: "<name>.set-aside", then "<name>.set-aside-2" and
// so on up to kMaxSetAside (beyond that it stays where it is).
inline constexpr std::string_view kSetAsideSuffix = ".set-aside";
inline constexpr int kMaxSetAside = 99;

// The entry set aside last (the newest change time among "<name>.set-aside"
// and its numbered names) of the secret `file`, when there is one.
std::optional<std::filesystem::path> newest_set_aside(const std::filesystem::path& app_data_dir, SecretFile file);

// Makes the secrets folder (owner-only; an existing one is made so) and
// moves every secret found at its former place (the data folder itself,
// where earlier versions wrote it and the user may place the bucket
// settings, or `local_data_dir`) into it, only where the folder has none of
// that name: the user's secret is never replaced by what a child may have
// written there. A file whose name is taken is set aside beside it
// (kSetAsideSuffix); a folder stays. A link at a former place is left
// alone, never followed. Fails (nothing moved) when the folder cannot be
// made. `local_data_dir` may be empty (nothing moved from there). Called at
// start only: during a run no reader looks at a former place.
core::Result<void> gather_secret_files(const std::filesystem::path& app_data_dir,
                                       const std::filesystem::path& local_data_dir = {});

// During a run: the secret named `name` that appeared at its former place
// is set aside in the secrets folder at once (never taken in, so never
// used, whoever wrote it), out of every child's sight. Nothing for another
// name, a link, or an entry of another type. (storage/former_places_watch)
void set_aside_former_secret(const std::filesystem::path& app_data_dir, const std::filesystem::path& local_data_dir,
                             std::string_view name);

}  // namespace velmora::storage
