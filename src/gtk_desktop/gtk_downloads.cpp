// Downloads of the application's windows: the window's filter decides, the
// application names the file (NativeHost::download_destination) once WebKit
// has the response and its suggested name; a window of outside pages asks
// the user first, and every download has its bounds in number and size.
#include "gtk_desktop/gtk_downloads_module.hpp"

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/owner_thread.hpp"

namespace velmora::gtk_desktop {
namespace {

using Destination = std::function<std::string(const std::string& suggested_name)>;

// The downloads going on now (asked about included), on the GTK thread alone.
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
  std::uint64_t most_bytes = kMostDownloadBytes;
  // For a window of outside pages: the user is asked first, over the
  // window (null once it went), and the window's flag of a question open
  // is shared (the window may go first).
  bool asks = false;
  GtkWindow* ask_over = nullptr;
  std::shared_ptr<bool> question_open;
  bool stopped = false;
  bool finished = false;

  DownloadState() = default;
  DownloadState(const DownloadState&) = delete;
  DownloadState& operator=(const DownloadState&) = delete;
  ~DownloadState() {
    if (ask_over) g_object_remove_weak_pointer(G_OBJECT(ask_over), reinterpret_cast<gpointer*>(&ask_over));
  }
};

DownloadState& state_of(gpointer data) { return *static_cast<DownloadState*>(data); }

// Saves `download` where the application says, or cancels it.
void set_destination(WebKitDownload* download, const DownloadState& state, const std::string& suggested_name) {
  const std::string path = state.destination ? state.destination(suggested_name) : std::string();
  gchar* uri = path.empty() ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    webkit_download_cancel(download);
    return;
  }
  webkit_download_set_destination(download, uri);
  g_free(uri);
}

struct Question {
  WebKitDownload* download;  // a reference of its own
  std::string suggested_name;
  bool answered = false;
};

// The user's answer; a question that goes unanswered (its window went)
// saves nothing either.
void answer(const Question& question, bool yes) {
  DownloadState& state = state_of(g_object_get_data(G_OBJECT(question.download), "velmora-download"));
  *state.question_open = false;
  if (state.finished) return;
  if (yes) {
    set_destination(question.download, state, question.suggested_name);
  } else {
    webkit_download_cancel(question.download);
  }
}

void on_answer(GtkDialog* dialog, gint response, gpointer data) {
  auto& question = *static_cast<Question*>(data);
  question.answered = true;
  answer(question, response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// With the dialog, however it went.
void forget_question(gpointer data, GClosure*) {
  std::unique_ptr<Question> question(static_cast<Question*>(data));
  if (!question->answered) answer(*question, false);
  g_object_unref(question->download);
}

// The question over the window of outside pages: the download waits for
// its answer (WebKit lets a destination be set later); the GTK thread
// does not.
void ask(WebKitDownload* download, DownloadState& state, const std::string& suggested_name) {
  GtkWidget* dialog = gtk_message_dialog_new(state.ask_over, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", kDownloadQuestionText);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s\n%s", suggested_name.c_str(),
                                           state.uri.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kDownloadQuestionTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "取消", GTK_RESPONSE_NO, "下载", GTK_RESPONSE_YES, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
  auto* question = new Question{WEBKIT_DOWNLOAD(g_object_ref(download)), suggested_name};
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_answer), question, forget_question, GConnectFlags{});
  gtk_widget_show(dialog);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  DownloadState& state = state_of(data);
  const std::string name = suggested_name ? suggested_name : "";
  if (state.asks && !state.ask_over) {
    // Its window went before the question could show.
    *state.question_open = false;
    webkit_download_cancel(download);
  } else if (state.asks) {
    ask(download, state, name);
  } else {
    set_destination(download, state, name);
  }
  return TRUE;  // WebKit's own choice (its download folder) never runs
}

// A download that passes its size is stopped there, saying so; WebKit
// removes what it wrote.
void on_received_data(WebKitDownload* download, guint64, gpointer data) {
  DownloadState& state = state_of(data);
  const guint64 received = webkit_download_get_received_data_length(download);
  if (state.stopped || received <= state.most_bytes) return;
  state.stopped = true;
  std::fprintf(stderr, "velmora: the download of %s is stopped: it passed the %" PRIu64 " bytes it may have\n",
               state.uri.c_str(), state.most_bytes);
  webkit_download_cancel(download);
}

void on_finished(WebKitDownload*, gpointer data) {
  state_of(data).finished = true;
  --downloads_going_on();
}

// Said once for the window: a download of it was refused, and why.
void tell_refused(WebViewHooks& hooks, const std::string& label, const std::string& uri, const char* why) {
  if (std::exchange(hooks.told_download_refused, true)) return;
  std::fprintf(stderr, "velmora: window %s: the download of %s is refused: %s\n", label.c_str(), uri.c_str(), why);
}

}  // namespace

void save_download(WebKitDownload* download, WebViewHooks& hooks, const std::string& label, GtkWindow* window,
                   const NativeHost& host) {
  const char* given = webkit_uri_request_get_uri(webkit_download_get_request(download));
  const std::string uri = given ? given : "";
  if ((hooks.download && !hooks.download(uri, false)) || !host.download_destination) {
    webkit_download_cancel(download);
    return;
  }
  if (downloads_going_on() >= kMostDownloadsAtOnce) {
    tell_refused(hooks, label, uri, "other downloads are going on");
    webkit_download_cancel(download);
    return;
  }
  if (hooks.outside_pages && *hooks.download_question_open) {
    tell_refused(hooks, label, uri, "a question about another download of the window is open");
    webkit_download_cancel(download);
    return;
  }
  ++downloads_going_on();
  // The destination is the empty file the application made for it. (WebKit
  // refuses to write over a file that is there, and then deletes it.)
  webkit_download_set_allow_overwrite(download, TRUE);
  auto* state = new DownloadState();
  state->destination = host.download_destination;
  state->uri = uri;
  if (hooks.outside_pages) {
    state->most_bytes = kMostOutsidePageDownloadBytes;
    state->asks = true;
    state->ask_over = window;
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&state->ask_over));
    state->question_open = hooks.download_question_open;
    *state->question_open = true;
  }
  g_object_set_data_full(G_OBJECT(download), "velmora-download", state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), state);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), state);
}

}  // namespace velmora::gtk_desktop
