#pragma once
// What a window's page may post on its script message channel, in the GTK
// module. A message is measured before it is read (reading a long string
// out of the page engine is the GTK thread's time, and keeping it the
// program's memory): one longer than its window takes (native_windows.hpp)
// is dropped, said once on stderr for the window, and the window goes on
// hearing the messages that fit. An outside page's messages are bounded
// before they leave its page process (gtk_page_channel_module.hpp); the
// measure here is the second wall. GTK thread only.
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

namespace velmora::gtk_desktop {

struct GtkPageWindow;

struct PageMessageGate {
  // A message of this window was dropped (and said).
  bool dropped_one = false;
  // Its page posted past its channel's rate (and it was said).
  bool flooded = false;
};

// The length of the page's string `value` in its characters, read without
// converting it out of the page engine.
double page_string_length(JSCValue* value);

// The text of a message the window's page posted, or nothing when it is not
// a string or too long.
std::optional<std::string> take_page_message(GtkPageWindow& page, JSCValue* value);

}  // namespace velmora::gtk_desktop
