// Downloads of the application's windows: the window's filter decides, the
// application names the file (NativeHost::download_destination) once WebKit
// has the response and its suggested name.
#include "gtk_desktop/gtk_downloads_module.hpp"

#include <functional>
#include <string>

namespace velmora::gtk_desktop {
namespace {

using Destination = std::function<std::string(const std::string& suggested_name)>;

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  const Destination& destination = *static_cast<Destination*>(data);
  const std::string path = destination ? destination(suggested_name ? suggested_name : "") : std::string();
  gchar* uri = path.empty() ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;  // WebKit's own choice (its download folder) never runs
}

}  // namespace

void save_download(WebKitDownload* download, const WebViewHooks& hooks, const NativeHost& host) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if ((hooks.download && !hooks.download(uri ? uri : "", false)) || !host.download_destination) {
    webkit_download_cancel(download);
    return;
  }
  // The destination is the empty file the application made for it. (WebKit
  // refuses to write over a file that is there, and then deletes it.)
  webkit_download_set_allow_overwrite(download, TRUE);
  g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                        new Destination(host.download_destination),
                        [](gpointer data, GClosure*) { delete static_cast<Destination*>(data); }, GConnectFlags{});
}

}  // namespace velmora::gtk_desktop
