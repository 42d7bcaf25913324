/*
 * Derives an entry's encryption, folder and link status from fields the directory already gave,
 * reading nothing.
 */
#include "archive/zip_entry.hpp"

#include "archive/zip_format.hpp"

namespace velmora::archive {

bool ZipEntry::encrypted() const {
  // Method 99 counts as encrypted even with both flag bits clear.
  return (flags & (zip_format::kFlagEncrypted | zip_format::kFlagStrongEncryption)) != 0 ||
         method == static_cast<std::uint16_t>(ZipCompression::Aes);
}

bool ZipEntry::is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool ZipEntry::is_symlink() const {
  return host_system == kZipHostUnix && ((external_attributes >> 16) & 0xA000) == 0xA000;
}

}  // namespace velmora::archive
