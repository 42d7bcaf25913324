// A window's page: the application's scheme served to its own pages, the
// page's messages, scripts run in it, its loads, history, zoom, engine
// settings and filters, developer tools and background, a browser tab's
// scripts, downloads and the end of a page's process. On the GTK thread.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "gtk_desktop/gtk_browser_tab_module.hpp"
#include "gtk_desktop/gtk_downloads_module.hpp"
#include <cstdio>

#include "gtk_desktop/gtk_native_windows_module.hpp"
#include "gtk_desktop/gtk_page_tools_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// Whether the view shows one of the application's own pages, whose address
// is kNativePageOrigin followed by "/".
bool shows_app_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kNativePageOrigin) + "/");
}

// The page's receiver of frames (app.js's native host), called with one.
constexpr const char* kReceiveFrame =
    "window.__velmoraNative && window.__velmoraNative.receive(JSON.parse(frame));";

void send_frame(WebKitWebView* view, const std::string& frame) {
  // A GVariant string is UTF-8 (as the page's text is): a byte that is none
  // reaches the page as U+FFFD, as it would in a script's text.
  gchar* text = g_utf8_make_valid(frame.data(), static_cast<gssize>(frame.size()));
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "frame", g_variant_new_take_string(text));
  // WebKit only reads the arguments (they stay the caller's) and never
  // sinks the floating reference the dictionary comes with: taken here and
  // given up after the call, or every frame of every window stays behind.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(view, kReceiveFrame, -1, arguments, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
  g_variant_unref(arguments);
}

}  // namespace

void GtkNativeWindows::run_script(const std::string& label, std::string script) {
  queue_script(label, std::move(script), false);
}

void GtkNativeWindows::send_to_app_page(const std::string& label, std::string frame) {
  queue_script(label, std::move(frame), true);
}

// Not awaited: the caller (an answer or an event on its way) needs no result.
// A frame goes to the page as the argument of one function whose text never
// changes: a script of its own text per frame would be compiled and kept by
// the page's engine for each, and the page process shared by the
// application's windows hears every event of every tab.
void GtkNativeWindows::queue_script(const std::string& label, std::string text, bool as_frame) {
  struct Job {
    GtkNativeWindows* self;
    std::string label;
    std::string text;
    bool as_frame;
  };
  auto* job = new Job{this, label, std::move(text), as_frame};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* queued = static_cast<Job*>(data);
        queued->self->check_gtk_thread("queue_script");
        auto found = queued->self->windows_.find(queued->label);
        if (found == queued->self->windows_.end()) return G_SOURCE_REMOVE;
        WebKitWebView* view = found->second->view;
        if (!queued->as_frame) {
          webkit_web_view_evaluate_javascript(view, queued->text.data(), static_cast<gssize>(queued->text.size()),
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
        } else if (shows_app_page(view)) {
          send_frame(view, queued->text);
        }
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<Job*>(data); });
}

std::string GtkNativeWindows::load(const std::string& label, const std::string& url) {
  return with_window(label, [&](GtkPageWindow& page) {
    hidden_first_loads_.forget(page.view);
    page.asked_address = url;
    load_in_view(page.view, url);
  });
}

std::string GtkNativeWindows::reload(const std::string& label) {
  return with_window(label, [&](GtkPageWindow& page) {
    if (page.process.given_up) return;
    if (page.process.ended) return recover_page(page);
    if (hidden_first_loads_.waiting_address(page.view)) return hidden_first_loads_.now(page.view);
    // After its page process ended the view has no page to reload: it
    // loads its address again, in a new process.
    const char* uri = webkit_web_view_get_uri(page.view);
    if (uri && *uri) {
      const std::string again = uri;
      webkit_web_view_load_uri(page.view, again.c_str());
    } else {
      webkit_web_view_reload(page.view);
    }
  });
}

std::string GtkNativeWindows::set_zoom(const std::string& label, double zoom) {
  return with_window(label, [&](GtkPageWindow& page) { webkit_web_view_set_zoom_level(page.view, zoom); });
}

std::string GtkNativeWindows::toggle_developer_tools(const std::string& label) {
  return with_window(label, [](GtkPageWindow& page) { return gtk_desktop::toggle_developer_tools(page.view, page.hooks); });
}

std::string GtkNativeWindows::set_page_background(const std::string& label, std::optional<NativeColor> color) {
  return with_window(label, [&](GtkPageWindow& page) { gtk_desktop::set_page_background(page.view, color); });
}

std::string GtkNativeWindows::set_request_filter(const std::string& label, NativeRequestKind kind,
                                                 NativeRequestFilter allow) {
  return with_window(label, [&](GtkPageWindow& page) { gtk_desktop::set_request_filter(page.hooks, kind, allow); });
}

std::string GtkNativeWindows::add_initialization_script(const std::string& label, const std::string& script) {
  return with_window(label, [&](GtkPageWindow& page) { gtk_desktop::add_initialization_script(page.view, script); });
}

std::string GtkNativeWindows::set_web_setting(const std::string& label, NativeWebSetting setting, bool on) {
  return with_window(label,
                     [&](GtkPageWindow& page) { gtk_desktop::set_web_setting(page.view, page.hooks, setting, on); });
}

std::optional<std::string> GtkNativeWindows::page_address(const std::string& label) {
  std::optional<std::string> address;
  (void)with_window(label, [&](GtkPageWindow& page) {
    const char* uri = webkit_web_view_get_uri(page.view);
    address = uri ? uri : hidden_first_loads_.waiting_address(page.view).value_or("");
  });
  return address;
}

std::string GtkNativeWindows::step_history(const std::string& label, bool forward) {
  return with_window(label, [&](GtkPageWindow& page) {
    if (forward) {
      webkit_web_view_go_forward(page.view);
    } else {
      webkit_web_view_go_back(page.view);
    }
  });
}

std::string GtkNativeWindows::evaluate(const std::string& label, std::string script, NativeScriptDone done) {
  return with_window(label, [&](GtkPageWindow& page) {
    browser_tab_evaluate(page.view, std::move(script), std::move(done));
  });
}

std::string GtkNativeWindows::add_user_script(const std::string& label, std::string script) {
  return with_window(label, [&](GtkPageWindow& page) { browser_tab_add_user_script(page.view, script); });
}

void GtkNativeWindows::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<GtkNativeWindows*>(data);
  self->check_gtk_thread("on_scheme_request");
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  // Served to the windows of the application's own pages only: an outside
  // page never gets the front end, not even as a resource of its own page.
  WebKitWebView* asking = webkit_uri_scheme_request_get_web_view(request);
  const bool own = std::ranges::any_of(self->windows_, [&](const auto& one) {
    return one.second->view == asking && one.second->own_pages;
  });
  std::optional<NativeAsset> asset = own && self->host_.asset ? self->host_.asset(path) : std::nullopt;
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = asset->bytes.size();
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void GtkNativeWindows::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkNativeWindows*>(data);
  self->check_gtk_thread("on_download_started");
  WebKitWebView* view = webkit_download_get_web_view(download);
  for (const auto& [label, page] : self->windows_) {
    if (page->view == view) return save_download(download, page->hooks, label, page->window, self->host_);
  }
  webkit_download_cancel(download);  // no window of ours asked for it
}

void GtkNativeWindows::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* page = static_cast<GtkPageWindow*>(data);
  page->owner->check_gtk_thread("on_script_message");
  std::optional<std::string> message = take_page_message(*page, webkit_javascript_result_get_js_value(result));
  if (!message) return;
  const char* uri = webkit_web_view_get_uri(page->view);
  if (page->owner->host_.page_message) page->owner->host_.page_message(page->label, uri ? uri : "", std::move(*message));
}

void GtkNativeWindows::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                 gpointer data) {
  auto* page = static_cast<GtkPageWindow*>(data);
  page->owner->check_gtk_thread("on_web_process_terminated");
  NativeProcessEnd end = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? NativeProcessEnd::Crashed
                         : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? NativeProcessEnd::OutOfMemory
                                                                              : NativeProcessEnd::Terminated;
  // A process the memory watch ended is killed, which WebKit hears as a
  // crash.
  if (end == NativeProcessEnd::Crashed && !page->own_pages && page->owner->memory_watch_.take_end()) {
    end = NativeProcessEnd::OutOfMemory;
  }
  if (end == NativeProcessEnd::OutOfMemory) {
    std::fprintf(stderr, "velmora: window %s: its page process passed its memory bound and was ended\n",
                 page->label.c_str());
  }
  // Told to the application, which loads the page again (recover_page).
  page->process.ended = true;
  page->owner->emit(*page, NativeWindowEvent{NativeWindowEventKind::WebProcessFailed, {}, {}, end});
}

}  // namespace velmora::gtk_desktop
