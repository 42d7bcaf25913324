#include "gtk_desktop/gtk_page_tools_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// Set on an inspector from the show we ask for until it closes, however it
// closes (the user may close its window). Kept on the inspector itself, which
// the view owns: nothing outlives what it points to. WebKit has its own view
// of the inspector only once that has loaded, too late for a quick toggle.
constexpr const char* kShownKey = "velmora-inspector-shown";
constexpr const char* kWatchedKey = "velmora-inspector-watched";

void on_inspector_closed(WebKitWebInspector* inspector, gpointer) {
  g_object_set_data(G_OBJECT(inspector), kShownKey, nullptr);
}

// Attached, the inspector would take room from pages sized to their windows
// (a note, the pet): once WebKit has attached it, it is detached into a
// window of its own, which WebKit then opens it in from the start. Returns
// FALSE: WebKit attaches it as usual first.
gboolean on_inspector_attach(WebKitWebInspector* inspector, gpointer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* attached = static_cast<WebKitWebInspector*>(data);
        if (webkit_web_inspector_is_attached(attached)) webkit_web_inspector_detach(attached);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(inspector), g_object_unref);
  return FALSE;
}

}  // namespace

std::string toggle_developer_tools(WebKitWebView* view, const WebViewHooks& hooks) {
  // An outside page never gets the inspector: it could read and change the
  // application's windows through it.
  if (hooks.outside_pages || hooks.developer_tools_off) return "developer tools are off for this window";
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  if (g_object_get_data(G_OBJECT(inspector), kShownKey) != nullptr) {
    webkit_web_inspector_close(inspector);
    g_object_set_data(G_OBJECT(inspector), kShownKey, nullptr);
    return {};
  }
  if (g_object_get_data(G_OBJECT(inspector), kWatchedKey) == nullptr) {
    g_signal_connect(inspector, "closed", G_CALLBACK(on_inspector_closed), nullptr);
    g_signal_connect(inspector, "attach", G_CALLBACK(on_inspector_attach), nullptr);
    g_object_set_data(G_OBJECT(inspector), kWatchedKey, GINT_TO_POINTER(1));
  }
  g_object_set_data(G_OBJECT(inspector), kShownKey, GINT_TO_POINTER(1));
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
  webkit_web_inspector_show(inspector);
  return {};
}

void set_page_background(WebKitWebView* view, const std::optional<NativeColor>& color) {
  const GdkRGBA rgba = color ? GdkRGBA{color->red / 255.0, color->green / 255.0, color->blue / 255.0,
                                       color->alpha / 255.0}
                             : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(view, &rgba);
}

}  // namespace velmora::gtk_desktop
