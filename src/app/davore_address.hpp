#pragma once
// Where a person finds the davore's full address (with the bridge's key).
// Standard output is often kept past the run: a desktop session appends a
// program's output to the user's session log, which any process of the user
// may read later. So the key goes to the terminal only; otherwise the line
// names the origin and a file readable only by the user, beside the
// instance socket (the runtime folder), which no confined child sees. The
// file is written through the descriptor it was made with (a child's view
// hides that very file) and removed when the run ends.
#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "platform/kept_from_children.hpp"
#include "platform/unique_fd.hpp"

namespace velmora::app {

class DavoreAddressFile {
 public:
  // Makes the file (empty, mode 0600, never through a link) and keeps it
  // (in `kept`) from every child started from now on.
  static core::Result<DavoreAddressFile> create(const std::filesystem::path& path, platform::KeptFromChildren& kept);
  DavoreAddressFile(DavoreAddressFile&&) = default;
  DavoreAddressFile& operator=(DavoreAddressFile&&) = default;
  ~DavoreAddressFile();  // removes the file

  // Replaces the content with `address` and a line end.
  core::Result<void> write(const std::string& address);
  const std::filesystem::path& path() const { return path_; }

 private:
  DavoreAddressFile(std::filesystem::path path, platform::UniqueFd file)
      : path_(std::move(path)), file_(std::move(file)) {}
  std::filesystem::path path_;
  platform::UniqueFd file_;
};

// The file's place: beside the instance socket of `identifier` and `data_root`.
core::Result<std::filesystem::path> davore_address_path(const std::string& identifier,
                                                        const std::filesystem::path& data_root);

// The start line for standard output when it is not a terminal: `prefix`
// ("Velmora is running."), the origin, and where the full address is (or
// why it could not be written: `file` holds the error).
std::string davore_start_line(const std::string& prefix, const std::string& origin,
                              const core::Result<DavoreAddressFile>& file);

// Where the full address is, as a later launch's line says it: the start
// line itself when it went to a `terminal`, else the file (or why none
// could be written).
std::string davore_key_place(bool terminal, const core::Result<DavoreAddressFile>& file);

}  // namespace velmora::app
