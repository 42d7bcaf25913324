/*
 * Creates the file that holds the davore's address, fills it, removes it at the end, and words the
 * sentences that tell a person where to look. The descriptor opened at creation stays with the
 * object: checks, writes and the final comparison go through it, while the path serves for
 * opening, messages and removal. The sentence builders take the whole result of the creation, so a
 * failed one still yields a line, with the error in place of the path.
 */
#include "app/davore_address.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.hpp"
#include "shell/single_instance.hpp"

namespace velmora::app {

core::Result<DavoreAddressFile> DavoreAddressFile::create(const std::filesystem::path& path,
                                                          platform::KeptFromChildren& kept) {
  // A file left by an earlier run that ended by SIGKILL is replaced: its key is dead.
  platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
  if (!file) return core::fail(path.string() + ": " + platform::os_error_text(errno));
  struct stat made {};
  if (::fstat(file.get(), &made) != 0) return core::fail(path.string() + ": " + platform::os_error_text(errno));
  // Asked of the open descriptor, so the answer is about the very file that will be written. A
  // second hard link would show the key under another name, hence exactly one link.
  if (!S_ISREG(made.st_mode) || made.st_uid != ::geteuid() || made.st_nlink != 1) {
    return core::fail(path.string() + ": not a file of this user's own");
  }
  // An older file may have had looser rights.
  if (::fchmod(file.get(), S_IRUSR | S_IWUSR) != 0) {
    return core::fail(path.string() + ": " + platform::os_error_text(errno));
  }
  // Reached only after every check has passed: a refused file leaves `kept` as it was.
  kept.keep_path(path);
  return DavoreAddressFile(path, std::move(file));
}

DavoreAddressFile::~DavoreAddressFile() {
  if (!file_) return;
  // Only the file this run made: another one in its place is not ours to remove.
  struct stat ours {};
  struct stat there {};
  // lstat looks at the entry itself, so a link put at the path does not match. Inode numbers are
  // unique only within one device, so both are compared; the descriptor still open here keeps the
  // inode from being given to a new file.
  if (::fstat(file_.get(), &ours) == 0 && ::lstat(path_.c_str(), &there) == 0 && ours.st_ino == there.st_ino &&
      ours.st_dev == there.st_dev) {
    ::unlink(path_.c_str());
  }
}

core::Result<void> DavoreAddressFile::write(const std::string& address) {
  const std::string text = address + "\n";
  if (::ftruncate(file_.get(), 0) != 0) return core::fail(path_.string() + ": " + platform::os_error_text(errno));
  std::size_t written = 0;
  while (written < text.size()) {
    // The offset is given explicitly, so a second address starts at 0 again whatever was written
    // before. After 25 of 40 bytes, the next call offers the remaining 15 at offset 25.
    const ssize_t wrote = ::pwrite(file_.get(), text.data() + written, text.size() - written,
                                   static_cast<off_t>(written));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return core::fail(path_.string() + ": " + platform::os_error_text(errno));
    written += static_cast<std::size_t>(wrote);
  }
  return {};
}

core::Result<std::filesystem::path> davore_address_path(const std::string& identifier,
                                                        const std::filesystem::path& data_root) {
  auto paths = shell::single_instance_paths(identifier, data_root);
  VELMORA_TRY(paths);
  std::string name = paths->socket.filename().string();
  // The socket's name must end in the seven characters si.sock: a name such as abc-si.sock becomes
  // abc-davore-address.
  name = name.substr(0, name.size() - std::string_view("si.sock").size()) + "davore-address";
  return paths->socket.parent_path() / name;
}

namespace {

std::string file_place(const core::Result<DavoreAddressFile>& file) {
  if (!file) return "its address with its key could not be written (" + file.error() + ")";
  return "its address with its key is in " + file->path().string() + " (readable only by you)";
}

}  // namespace

std::string davore_start_line(const std::string& prefix, const std::string& origin,
                              const core::Result<DavoreAddressFile>& file) {
  const std::string line = prefix + " The davore is served at " + origin + "; " + file_place(file);
  // With a file the terminal is the other choice (", or start velmora"); without one it is the
  // only way left (": start velmora").
  return line + (file ? ", or" : ":") + " start velmora in a terminal to see it there";
}

std::string davore_key_place(bool terminal, const core::Result<DavoreAddressFile>& file) {
  return terminal ? "its address with its key is the one printed when it started" : file_place(file);
}

}  // namespace velmora::app
