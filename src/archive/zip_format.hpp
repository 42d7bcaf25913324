/*
 * Gives reader and writer one set of on-disk numbers, so that both agree on the layout; changing a
 * value changes which archives are written and accepted.
 */
#pragma once
// Record signatures, field values and the CRC-32 shared by the ZIP reader
// and writer.
#include <cstdint>
#include <span>

namespace velmora::archive::zip_format {

// Signatures are stored low byte first: 0x04034b50 stands in the file as 50 4b 03 04, the letters
// PK and two numbers.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
inline constexpr std::uint16_t kFlagUtf8 = 1u << 11;

inline constexpr std::uint32_t kUnixFileType = 0100000;
inline constexpr std::uint32_t kUnixDirectoryType = 0040000;
inline constexpr std::uint32_t kUnixTypeMask = 0170000;
inline constexpr std::uint32_t kUnixSymlinkType = 0120000;

// Fixed parts only: names, extra fields and comments are counted separately.
inline constexpr std::size_t kLocalHeaderBytes = 30;
inline constexpr std::size_t kCentralHeaderBytes = 46;
inline constexpr std::size_t kEndRecordBytes = 22;
inline constexpr std::size_t kZip64LocatorBytes = 20;
inline constexpr std::size_t kZip64EndBytes = 56;

// Start with 0 and pass each result back in for the next piece.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace velmora::archive::zip_format
