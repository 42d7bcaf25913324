#pragma once
// Applying a verified update package to an installed tree: `prefix`/bin/velmora
// and `prefix`/share/velmora. The package is a gzip tarball of that layout
// (bin/velmora, share/velmora/...), applied over what is there (files it
// does not name stay).
//
// Nothing of the live tree changes until the end: share/velmora is copied
// into a new folder beside it (prefix/share/.velmora-update-XXXXXX), the
// package is unpacked over the copy, then the copy and the live folder
// swap names in one step and the new program is renamed over the old one
// (the folders are swapped back when that rename fails).
#include <filesystem>

#include "core/result.hpp"

namespace velmora::update_installer {

// Members a package may hold before it is refused.
inline constexpr std::size_t kMaxPackageMembers = 200'000;
// Bytes its files may unpack to before it is refused.
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{8} << 30;

// Refuses the whole package, changing nothing, on: a member that is not a
// folder or a plain file (links of any kind, devices, FIFOs, sockets); an
// absolute name or one with ".."; a member outside bin/velmora and
// share/velmora; a member that would be written through a link already in
// the tree; a tarball that cannot be read to its end. Files get mode 0755
// when their owner could run them, else 0644, folders 0755: no set-id,
// sticky or group/other write bits; owners are never restored. Changes the
// working directory (the unpacking runs inside the new folder).
core::Result<void> apply_update_package(const std::filesystem::path& package, const std::filesystem::path& prefix);

}  // namespace velmora::update_installer
