#pragma once
// Downloads of the application's windows in the GTK desktop module
// (gtk_downloads.cpp), GTK thread only: a download goes on when its window's
// download filter lets it, and is then saved where the application says;
// WebKit never picks a place itself.
#include <webkit2/webkit2.h>

#include "gtk_desktop/gtk_web_view_hooks_module.hpp"

namespace velmora::gtk_desktop {

// `download` started in the window of `hooks`: cancelled when the filter
// refuses it or the application names no place for it.
void save_download(WebKitDownload* download, const WebViewHooks& hooks, const NativeHost& host);

}  // namespace velmora::gtk_desktop
