// install-update PACKAGE VERSION: applies a verified update package to the
// velmora tree this program is installed in
// (<prefix>/share/velmora/updater/install-update). Exit codes: 0 applied,
// 2 usage, 3 the package was refused or could not be applied (the tree is
// as it was), 4 this program is not inside an installed tree.
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <optional>

#include "platform/process_info.hpp"
#include "update_installer/package_apply.hpp"

namespace {

namespace fs = std::filesystem;

// The prefix of the installed tree `program` is part of, or nothing (a
// build tree, a loose copy).
std::optional<fs::path> installed_prefix(const fs::path& program) {
  const fs::path updater = program.parent_path();
  const fs::path velmora = updater.parent_path();
  const fs::path share = velmora.parent_path();
  if (updater.filename() != "updater" || velmora.filename() != "velmora" || share.filename() != "share") {
    return std::nullopt;
  }
  std::error_code error;
  if (!fs::is_directory(share.parent_path() / "bin", error)) return std::nullopt;
  return share.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: install-update PACKAGE VERSION\n";
    return 2;
  }
  // What is unpacked is readable by every user of the installation.
  ::umask(022);
  const auto program = velmora::platform::current_executable_path();
  const auto prefix = program ? installed_prefix(*program) : std::nullopt;
  if (!prefix) {
    std::cerr << "not an installed velmora tree: " << (program ? program->string() : program.error()) << '\n';
    return 4;
  }
  if (auto applied = velmora::update_installer::apply_update_package(argv[1], *prefix); !applied) {
    std::cerr << "update " << argv[2] << " not applied: " << applied.error() << '\n';
    return 3;
  }
  return 0;
}
