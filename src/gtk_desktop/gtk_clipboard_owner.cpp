// The CLIPBOARD selection through GTK. A copy offers each of its types
// under its own name ("text/plain" as every text type GTK knows: UTF8_STRING,
// STRING, text/plain;charset=utf-8, ...), so a reader takes the one it
// wants. The offer lives until another owner replaces it (GTK calls the
// clear function, which frees it) or the program ends.
#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "gtk_desktop/gtk_clipboard_module.hpp"

namespace velmora::gtk_desktop {
namespace {

constexpr const char* kText = "text/plain";

// What GTK holds while this program owns the selection. A type's index here is the `info` number
// of its targets, so the order must not change once the targets are made.
struct Offer {
  std::vector<std::pair<std::string, std::string>> types;
};

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// On the GTK thread.
bool display_has_seat() {
  // No default display counts as no seat.
  GdkDisplay* display = gdk_display_get_default();
  return display && gdk_display_get_default_seat(display);
}

// Runs each time a reader asks for a type. With text/plain at 0 and image/png at 1, a request with
// info 1 gets the PNG bytes.
void serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& types = static_cast<const Offer*>(data)->types;
  if (info >= types.size()) return;
  const auto& [type, bytes] = types[info];
  if (type == kText) {
    // GTK converts the UTF-8 text to whichever text target the reader asked for, so one entry
    // serves them all.
    gtk_selection_data_set_text(selection, bytes.data(), static_cast<gint>(bytes.size()));
    return;
  }
  // The 8 is the unit size in bits: plain bytes, passed on in the order they are stored.
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

void forget(GtkClipboard*, gpointer data) { delete static_cast<Offer*>(data); }

// On the GTK thread. An empty offer takes the clipboard with an empty text
// (GTK takes no selection without a type).
std::string own(std::vector<std::pair<std::string, std::string>> types) {
  if (!display_has_seat()) return kNoSeatText;
  if (types.empty()) types.emplace_back(kText, "");
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  // One type can become several targets with the same info: text/plain at 0 adds every text target
  // with info 0, image/png at 1 adds one. That is why the count passed on comes from the table and
  // not from types.size().
  for (guint info = 0; info < types.size(); ++info) {
    if (types[info].first == kText) {
      gtk_target_list_add_text_targets(list, info);
    } else {
      gtk_target_list_add(list, gdk_atom_intern(types[info].first.c_str(), FALSE), 0, info);
    }
  }
  gint count = 0;
  GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // Moved only now, as the loop above still reads the names. From a successful set on, GTK holds
  // the pointer and `forget` deletes it.
  auto* offer = new Offer{std::move(types)};
  const bool owned = gtk_clipboard_set_with_data(clipboard(), entries, static_cast<guint>(count), serve, forget, offer);
  gtk_target_table_free(entries, count);
  if (!owned) {
    delete offer;  // GTK keeps no callback of a failed set
    return "the display did not give this program the clipboard";
  }
  return {};
}

// Waits (off the GTK thread) for what `ask` hands its callback on the GTK thread.
template <class T, class Ask>
std::optional<T> answer_of(NativeWindows& windows, std::chrono::milliseconds limit, Ask ask) {
  // Shared with GTK's callback, which may come after the caller has given up at the limit: the
  // late answer then still has a promise to write to.
  auto promise = std::make_shared<std::promise<T>>();
  auto answer = promise->get_future();
  bool asked = false;
  // Only the request is made on the GTK thread. GTK delivers the reply from its loop, so waiting
  // in here would block the very loop that has to bring it.
  if (!windows.run_on_gtk_thread([&] {
        if (!display_has_seat()) return;
        asked = true;
        ask(promise);
      }) ||
      !asked) {
    return std::nullopt;
  }
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// GTK's callbacks take one raw pointer, so each request passes a heap copy of this shared pointer,
// and its callback takes that copy back and deletes it.
template <class T>
using Reply = std::shared_ptr<std::promise<T>>;

}  // namespace

std::string set_clipboard_through(NativeWindows& windows, std::vector<std::pair<std::string, std::string>> offer) {
  // Stays as the result when the GTK thread never ran the work; otherwise own() overwrites it,
  // with an empty string for success.
  std::string error = "the display is gone";
  windows.run_on_gtk_thread([&] { error = own(std::move(offer)); });
  return error;
}

std::optional<std::string> clipboard_unavailable_through(NativeWindows& windows) {
  bool seat = false;
  if (!windows.run_on_gtk_thread([&] { seat = display_has_seat(); })) return "the display is gone";
  if (!seat) return kNoSeatText;
  return std::nullopt;
}

std::optional<std::vector<std::string>> clipboard_types_through(NativeWindows& windows,
                                                                std::chrono::milliseconds limit) {
  using Types = std::vector<std::string>;
  return answer_of<Types>(windows, limit, [](const Reply<Types>& reply) {
    gtk_clipboard_request_targets(
        clipboard(),
        [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
          std::unique_ptr<Reply<Types>> waiting(static_cast<Reply<Types>*>(data));
          Types names;
          // `atoms` is null when the owner gave no list. That answers with an empty list, while
          // nullopt is left for no display, no seat or a passed limit.
          for (gint i = 0; atoms && i < count; ++i) {
            gchar* name = gdk_atom_name(atoms[i]);
            names.emplace_back(name ? name : "");
            g_free(name);
          }
          (*waiting)->set_value(std::move(names));
        },
        new Reply<Types>(reply));
  });
}

std::optional<std::string> clipboard_data_through(NativeWindows& windows, const std::string& type,
                                                  std::chrono::milliseconds limit) {
  using Data = std::optional<std::string>;
  // Two layers of optional: the outer is empty when no answer came in time, the inner when the
  // owner answered without data. The end of the function folds both into nullopt.
  auto answer = answer_of<Data>(windows, limit, [&](const Reply<Data>& reply) {
    // Text goes through GTK's text request, which tries the text targets the owner has and returns
    // UTF-8, so an owner without the exact name "text/plain" can still be read.
    if (type == kText) {
      gtk_clipboard_request_text(
          clipboard(),
          [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<Reply<Data>> waiting(static_cast<Reply<Data>*>(data));
            (*waiting)->set_value(text ? Data(text) : std::nullopt);
          },
          new Reply<Data>(reply));
      return;
    }
    gtk_clipboard_request_contents(
        clipboard(), gdk_atom_intern(type.c_str(), FALSE),
        [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
          std::unique_ptr<Reply<Data>> waiting(static_cast<Reply<Data>*>(data));
          gint length = 0;
          const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
          // A negative length is how GTK reports a failed retrieval. Otherwise the length is
          // passed along, so zero bytes inside a picture do not cut it short.
          if (!bytes || length < 0) return (*waiting)->set_value(std::nullopt);
          (*waiting)->set_value(std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
        },
        new Reply<Data>(reply));
  });
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace velmora::gtk_desktop
