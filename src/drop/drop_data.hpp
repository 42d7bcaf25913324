#pragma once
// A dropped data object: what the source of a drag offers, format by format.
// The formats keep the names and block layouts the desktop's drag protocol
// gives them (a text block per format, a file group descriptor naming the
// files, their contents one item at a time), so that the drop analysis and
// the virtual-file worker read every source alike: the browser's drop that
// reaches us through the bridge, and the sources tests feed.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::drop {

// Format names.
inline constexpr std::string_view kFormatHdrop = "CF_HDROP";
inline constexpr std::string_view kFormatUnicodeText = "CF_UNICODETEXT";
inline constexpr std::string_view kFormatFileGroupDescriptorW = "FileGroupDescriptorW";
inline constexpr std::string_view kFormatFileGroupDescriptor = "FileGroupDescriptor";
inline constexpr std::string_view kFormatFileContents = "FileContents";
inline constexpr std::string_view kFormatUriList = "text/uri-list";
inline constexpr std::string_view kFormatTextHtml = "text/html";
inline constexpr std::string_view kFormatHtml = "HTML Format";
inline constexpr std::string_view kFormatUrlW = "UniformResourceLocatorW";
inline constexpr std::string_view kFormatUrl = "UniformResourceLocator";
inline constexpr std::string_view kFormatCustomData = "Chromium Web Custom MIME Data Format";

// Result codes in the drag protocol's form (negative: failure).
using HResult = std::int32_t;
inline constexpr HResult kOk = 0;
inline constexpr HResult kFalse = 1;
inline constexpr HResult kFail = static_cast<HResult>(0x80004005u);
inline constexpr HResult kFormatUnavailable = static_cast<HResult>(0x80040064u);  // DV_E_FORMATETC
inline constexpr HResult kCallCancelled = static_cast<HResult>(0x80010002u);      // RPC_E_CALL_CANCELED
inline constexpr HResult kNotImplemented = static_cast<HResult>(0x80004001u);

// One item's bytes as a stream the worker pulls from. read() may block in
// the source (the watchdog's reason to exist) and may be cancelled.
class VirtualStream {
 public:
  virtual ~VirtualStream() = default;
  struct Read {
    HResult result = kOk;
    std::size_t bytes = 0;  // what the source says it put into the buffer
  };
  virtual Read read(std::span<std::uint8_t> buffer) = 0;
};

// The medium of one FileContents item, by its kind: a memory block, a stream,
// a file of the source's, or a kind the worker cannot read.
struct MemoryMedium {
  std::shared_ptr<const void> owner;  // keeps `bytes` alive
  std::string_view bytes;
};
struct StreamMedium {
  std::unique_ptr<VirtualStream> stream;  // null: a stream item without a stream
};
struct FileMedium {
  std::optional<std::filesystem::path> path;
};
struct OtherMedium {
  std::uint32_t tymed = 0;
};
using FileContentsMedium = std::variant<MemoryMedium, StreamMedium, FileMedium, OtherMedium>;

class DropData {
 public:
  virtual ~DropData() = default;
  // Whether the format is on offer (for FileContents: any item).
  virtual bool offers(std::string_view format) const = 0;
  // The format's block (the text formats, the descriptors, the custom data),
  // or none when it is not on offer.
  virtual std::optional<std::string> block(std::string_view format) const = 0;
  // Item `index` of FileContents: its medium, or a failure code. May block.
  virtual std::variant<FileContentsMedium, HResult> file_contents(std::uint32_t index) = 0;
  // Cancels a call blocked in the source from another thread; the result
  // code of the cancellation. Sources that cannot be cancelled answer
  // kNotImplemented.
  virtual HResult cancel_blocked_call() { return kNotImplemented; }
};

}  // namespace velmora::drop
