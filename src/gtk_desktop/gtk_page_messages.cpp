// What a window's page may post on its message channel
// (gtk_page_messages_module.hpp).
#include "gtk_desktop/gtk_page_messages_module.hpp"

#include <cstdio>

#include "gtk_desktop/gtk_native_windows_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// The string's length in the page's characters, read without converting it.
double length_of(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double found = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  return found;
}

}  // namespace

std::optional<std::string> take_page_message(GtkPageWindow& page, JSCValue* value) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  const std::size_t most = page.own_pages ? kMostOwnPageMessage : kMostOutsidePageMessage;
  if (const double length = length_of(value); length > static_cast<double>(most)) {
    if (page.messages.dropped_one) return std::nullopt;
    page.messages.dropped_one = true;
    std::fprintf(stderr,
                 "velmora: window %s posted a message of %.0f characters, more than the %zu its channel takes: it "
                 "is dropped%s\n",
                 page.label.c_str(), length, most, page.own_pages ? "" : ", and what its pages post after it is not heard");
    if (!page.own_pages) {
      webkit_user_content_manager_unregister_script_message_handler(
          webkit_web_view_get_user_content_manager(page.view), kNativeMessageHandler);
    }
    return std::nullopt;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  return message;
}

}  // namespace velmora::gtk_desktop
