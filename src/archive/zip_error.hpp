#pragma once
// The errors of reading a ZIP archive, by kind, shared by the reader and the
// decoders of its entries.
#include <expected>
#include <string>

namespace velmora::archive {

// What went wrong, so callers can map each kind to their own user text.
enum class ZipErrorKind {
  Format,       // not a ZIP archive, or a damaged end record, directory or local header
  Unsupported,  // a compression method this reader cannot decode
  Encrypted,    // an encrypted entry
  Io,           // the source could not be read
  Corrupt,      // compressed data that does not decode, or a CRC-32 mismatch
  SizeMismatch, // decoded data longer or shorter than the directory says
  TooLarge,     // more decoded bytes than the caller's limit
};

struct ZipError {
  ZipErrorKind kind = ZipErrorKind::Format;
  std::string message;  // English description, for logs and wrapped user texts
};

template <class T>
using ZipResult = std::expected<T, ZipError>;

}  // namespace velmora::archive
