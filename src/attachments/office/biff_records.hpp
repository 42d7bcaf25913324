/*
 * Names the BIFF record types and supplies the unchecked little-endian read and the cell test that
 * record-walking code builds on.
 */
#pragma once
// BIFF record types and little-endian field access shared by the XLS
// pre-scan and the workbook reader.
#include <cstdint>
#include <string_view>

namespace velmora::attachments::office::biff {

inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kBoundSheet = 0x0085;
inline constexpr std::uint16_t kFilePass = 0x002F;
inline constexpr std::uint16_t kFormula = 0x0006;
inline constexpr std::uint16_t kFormulaBiff4 = 0x0406;
inline constexpr std::uint16_t kMulRk = 0x00BD;
inline constexpr std::uint16_t kRString = 0x00D6;
inline constexpr std::uint16_t kLabelSst = 0x00FD;
inline constexpr std::uint16_t kNumber = 0x0203;
inline constexpr std::uint16_t kLabel = 0x0204;
inline constexpr std::uint16_t kBoolErr = 0x0205;
inline constexpr std::uint16_t kRk = 0x027E;
inline constexpr std::uint16_t kSst = 0x00FC;
inline constexpr std::uint16_t kContinue = 0x003C;
inline constexpr std::uint16_t kString = 0x0207;

// Two bytes of type followed by two bytes of data length; the length does not count the header
// itself.
inline constexpr std::size_t kRecordHeaderBytes = 4;

// The caller has checked that the bytes are there.
inline std::uint32_t le_field(std::string_view bytes, std::size_t at, int width) {
  // Holds at most four bytes, so eight-byte doubles are read as two halves and joined by the
  // caller.
  std::uint32_t value = 0;
  // Goes from the last byte to the first, so the bytes 34 12 give 0x1234. The unsigned cast keeps
  // bytes from 0x80 up from being sign-extended.
  for (int i = width - 1; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// A MULRK record counts as one here although it can hold several cells.
inline bool is_cell_record(std::uint16_t type) {
  switch (type) {
    case kFormula: case kFormulaBiff4: case kMulRk: case kRString: case kLabelSst:
    case kNumber: case kLabel: case kBoolErr: case kRk: return true;
    default: return false;
  }
}

}  // namespace velmora::attachments::office::biff
