#pragma once
// Downloads of the application's windows in the GTK desktop module
// (gtk_downloads.cpp), GTK thread only: a download goes on when its window's
// download filter lets it, and is then saved where the application says;
// WebKit never picks a place itself. A window of outside pages (the shop,
// its payment windows, a plug-in surface) downloads nothing, said once on
// stderr for the window. At most kMostDownloadsAtOnce go on at once (one
// more is refused), and one that passes kMostDownloadBytes is stopped
// there; each is said on stderr.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "gtk_desktop/gtk_web_view_hooks_module.hpp"

namespace velmora::gtk_desktop {

inline constexpr std::size_t kMostDownloadsAtOnce = 3;
inline constexpr std::uint64_t kMostDownloadBytes = std::uint64_t{4} << 30;

// `download` started in window `label`, of `hooks`: cancelled when its
// window is one of outside pages, its filter refuses it, it would be one
// too many, or the application names no place for it.
void save_download(WebKitDownload* download, WebViewHooks& hooks, const std::string& label, const NativeHost& host);

}  // namespace velmora::gtk_desktop
