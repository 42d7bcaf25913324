#pragma once
// Copying a picture to the clipboard so other programs can paste it: always
// as a packed device-independent bitmap (24 bits, transparency flattened onto
// white, rows bottom-up), also as a bitmap and as PNG (transparency kept) up
// to 8 million pixels: the desktop's readers take PNG where a bitmap is not
// read at all, so a picture they can take is never left out for its size.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/kept_from_children.hpp"
#include "core/result.hpp"
#include "platform/clipboard.hpp"
#include "imaging/image_codec.hpp"

namespace velmora::shell {
class AppHandle;
}

namespace velmora::net {

inline constexpr std::uint64_t kClipboardBitmapMaxPixels = 8'000'000;
inline constexpr std::uint64_t kClipboardPngMaxPixels = 8'000'000;
// A downloaded picture larger than this is refused before it is decoded.
inline constexpr std::uint64_t kClipboardMaxDownloadBytes = std::uint64_t{128} << 20;
inline constexpr std::chrono::seconds kClipboardDownloadTimeout{30};

// The 40-byte header and the pixel rows; the size checks of the writer.
core::Result<std::vector<std::uint8_t>> packed_dib(const imaging::Picture& picture);

struct ClipboardOpenPolicy {
  int attempts = 8;
  std::chrono::milliseconds pause{20};
  // How a pause is waited; tests replace it.
  std::function<void(std::chrono::milliseconds)> wait;
};

core::Result<void> write_image_to_clipboard(const imaging::Picture& picture, platform::Clipboard& clipboard,
                                            const ClipboardOpenPolicy& policy = {});
// The file is picked: one `kept` holds is refused.
core::Result<void> copy_image_file_to_clipboard(const std::filesystem::path& path,
                                                const platform::KeptFromChildren& kept, platform::Clipboard& clipboard,
                                                const ClipboardOpenPolicy& policy = {});
core::Result<void> copy_image_bytes_to_clipboard(std::span<const std::uint8_t> bytes, platform::Clipboard& clipboard,
                                                 const ClipboardOpenPolicy& policy = {});

// The copy_image command: an image data URL, a local path or file:/asset
// URL of an existing file, or an http(s) address (downloaded, body capped).
core::Result<void> copy_image_source(const shell::AppHandle& app, std::string_view source,
                                     platform::Clipboard& clipboard);

}  // namespace velmora::net
