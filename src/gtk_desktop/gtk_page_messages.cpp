// What a window's page may post on its message channel
// (gtk_page_messages_module.hpp).
#include "gtk_desktop/gtk_page_messages_module.hpp"

#include <cstdio>

#include "gtk_desktop/gtk_native_windows_module.hpp"

namespace velmora::gtk_desktop {
namespace {

// Said once for the window: a message of `length` characters was dropped.
void tell_dropped(GtkPageWindow& page, double length, std::size_t most) {
  if (page.messages.dropped_one) return;
  page.messages.dropped_one = true;
  std::fprintf(stderr,
               "velmora: window %s posted a message of %.0f characters, more than the %zu its channel takes: it is "
               "dropped\n",
               page.label.c_str(), length, most);
}

// Said once for the window: its page posted faster than its channel takes.
void tell_flooded(GtkPageWindow& page) {
  if (page.messages.flooded) return;
  page.messages.flooded = true;
  std::fprintf(stderr,
               "velmora: window %s posted more than the %zu messages a second its channel takes: the rest are "
               "dropped\n",
               page.label.c_str(), kMostOutsidePageMessagesASecond);
}

}  // namespace

double page_string_length(JSCValue* value) {
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const double found = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  return found;
}

std::optional<std::string> take_page_message(GtkPageWindow& page, JSCValue* value) {
  const std::size_t most = page.own_pages ? kMostOwnPageMessage : kMostOutsidePageMessage;
  // On an outside page's channel only the channel's own script posts a
  // number: the length of a message it dropped (gtk_page_channel_module.hpp).
  if (!page.own_pages && jsc_value_is_number(value)) {
    tell_dropped(page, jsc_value_to_double(value), most);
    return std::nullopt;
  }
  // And `true` once it dropped messages posted past its rate.
  if (!page.own_pages && jsc_value_is_boolean(value)) {
    tell_flooded(page);
    return std::nullopt;
  }
  if (!jsc_value_is_string(value)) return std::nullopt;
  if (const double length = page_string_length(value); length > static_cast<double>(most)) {
    tell_dropped(page, length, most);
    return std::nullopt;
  }
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  return message;
}

}  // namespace velmora::gtk_desktop
