#pragma once
// Downloads of the application's windows in the GTK desktop module
// (gtk_downloads.cpp), GTK thread only: a download goes on when its window's
// download filter lets it, and is then saved where the application says;
// WebKit never picks a place itself. A window of outside pages (the shop,
// its payment windows, a plug-in surface) asks the user first, one question
// at a time: its other downloads meanwhile are refused, and nothing is
// saved unless the user says yes. At most kMostDownloadsAtOnce go on at
// once (one more is refused), and one that passes its bytes
// (kMostDownloadBytes, kMostOutsidePageDownloadBytes for outside pages) is
// stopped there. A refusal is said once on stderr for the window, a stop
// for each download.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "gtk_desktop/gtk_web_view_hooks_module.hpp"

namespace velmora::gtk_desktop {

inline constexpr std::size_t kMostDownloadsAtOnce = 3;
inline constexpr std::uint64_t kMostDownloadBytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t kMostOutsidePageDownloadBytes = std::uint64_t{64} << 20;
inline constexpr const char* kDownloadQuestionTitle = "下载确认";
inline constexpr const char* kDownloadQuestionText = "这个网页要下载一个文件，保存到下载文件夹吗？";

// `download` started in window `label` (`window`), of `hooks`: asked about
// for outside pages, cancelled when its filter refuses it, it would be one
// too many, or the application names no place for it.
void save_download(WebKitDownload* download, WebViewHooks& hooks, const std::string& label, GtkWindow* window,
                   const NativeHost& host);

}  // namespace velmora::gtk_desktop
