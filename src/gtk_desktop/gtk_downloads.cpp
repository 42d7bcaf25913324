// Downloads of the application's windows: the window's filter decides, the
// application names the file (NativeHost::download_destination) once WebKit
// has the response and its suggested name; a window of outside pages
// downloads nothing, and every download has its bounds in number and size.
#include "gtk_desktop/gtk_downloads_module.hpp"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>

#include "core/owner_thread.hpp"

namespace velmora::gtk_desktop {
namespace {

using Destination = std::function<std::string(const std::string& suggested_name)>;

// The downloads going on now, on the GTK thread alone.
std::size_t& downloads_going_on() {
  static std::size_t going_on = 0;
  static const core::OwnerThread owner;
  owner.check("downloads", "downloads_going_on");
  return going_on;
}

// One download's own state, freed with the download.
struct DownloadState {
  Destination destination;
  std::string uri;
  bool stopped = false;
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  const Destination& destination = static_cast<DownloadState*>(data)->destination;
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

// A download that passes its size is stopped there, saying so; WebKit
// removes what it wrote.
void on_received_data(WebKitDownload* download, guint64, gpointer data) {
  auto& state = *static_cast<DownloadState*>(data);
  const guint64 received = webkit_download_get_received_data_length(download);
  if (state.stopped || received <= kMostDownloadBytes) return;
  state.stopped = true;
  std::fprintf(stderr,
               "velmora: the download of %s is stopped: it passed the %" PRIu64 " bytes a download may have\n",
               state.uri.c_str(), kMostDownloadBytes);
  webkit_download_cancel(download);
}

void on_finished(WebKitDownload*, gpointer) { --downloads_going_on(); }

}  // namespace

void save_download(WebKitDownload* download, WebViewHooks& hooks, const std::string& label, const NativeHost& host) {
  const char* given = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string uri = given ? given : "";
  if (hooks.outside_pages) {
    if (!hooks.told_download_refused) {
      hooks.told_download_refused = true;
      std::fprintf(stderr, "velmora: window %s: the download of %s is refused: outside pages download nothing\n",
                   label.c_str(), uri.c_str());
    }
    webkit_download_cancel(download);
    return;
  }
  if ((hooks.download && !hooks.download(uri, false)) || !host.download_destination) {
    webkit_download_cancel(download);
    return;
  }
  if (downloads_going_on() >= kMostDownloadsAtOnce) {
    std::fprintf(stderr, "velmora: the download of %s is refused: %zu downloads are going on\n", uri.c_str(),
                 kMostDownloadsAtOnce);
    webkit_download_cancel(download);
    return;
  }
  ++downloads_going_on();
  // The destination is the empty file the application made for it. (WebKit
  // refuses to write over a file that is there, and then deletes it.)
  webkit_download_set_allow_overwrite(download, TRUE);
  auto* state = new DownloadState{host.download_destination, uri};
  g_object_set_data_full(G_OBJECT(download), "velmora-download", state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace velmora::gtk_desktop
