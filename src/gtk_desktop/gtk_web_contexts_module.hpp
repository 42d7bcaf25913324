#pragma once
// The web contexts of the module's web views (gtk_web_contexts.cpp). Every
// context keeps its cookies, storage and caches in a folder the program
// names, so nothing a page stores lands outside the run's data folder.
// GTK thread only; seen by the module's sources alone.
#include <webkit2/webkit2.h>

#include <map>
#include <string>
#include <string_view>

namespace velmora::gtk_desktop {

// What each page process of a context may hold, in MiB: the front end's
// one process serves every window of the application's pages; outside
// pages (the shop, its payment windows, plug-in surfaces, workbench tabs)
// have a process of their own each. WebKit ends a page process that passes
// its bound (the window hears that its process ended, out of memory, and
// loads its page again within PageProcessEnds' bound). The network
// processes have theirs too.
inline constexpr guint kFrontEndPageMemoryMiB = 3072;
inline constexpr guint kOutsidePageMemoryMiB = 1024;
inline constexpr guint kNetworkProcessMemoryMiB = 2048;
// How often WebKit measures a process against its bound, in seconds.
inline constexpr double kMemoryPollSeconds = 0.25;

// A new web context (WebKit's sandbox on) whose website data lives in
// `folder`, made owner-only when missing: data/, cache/, and the cookies in
// cookies.sqlite, kept across runs; its page processes are ended past
// `memory_limit_mib`.
WebKitWebContext* new_web_context_in(const std::string& folder, guint memory_limit_mib);

// Has the page processes of `context`, new and still without one, load the
// tabs' page-process extension (src/tab_page_extension) from its folder
// below this module's, named to WebKit's sandbox read-only. Without it
// there (said once on stderr) the context works as before, its pages'
// own navigations to refused ports unheard.
void load_tab_page_extension(WebKitWebContext* context);

// The folder every web context of outside pages names to WebKit's sandbox,
// read-only, and the front end's never: mounted in a page process, it marks
// the process as an outside page's (gtk_outside_page_memory_module.hpp).
// The tabs' extension's folder (below); "" when it is missing.
std::string outside_page_process_mark();
// Names the mark to the sandbox of `context`'s page processes.
void mark_outside_page_processes(WebKitWebContext* context);

// Whether `uri` is an address of the application's own scheme (any case).
bool is_native_page_uri(std::string_view uri);

// The contexts of the windows that are not browser tabs: the front end's,
// which alone serves the application's scheme, and one per folder for the
// windows of outside pages, which never have it.
class PageWebContexts {
 public:
  // `serve` answers the application's scheme in the front end's context;
  // `download_started` hears the downloads of every context.
  void start(const std::string& front_end_folder, WebKitURISchemeRequestCallback serve,
             GCallback download_started, gpointer data);
  WebKitWebContext* front_end() const { return front_end_; }
  // The context of a window of outside pages keeping its data in `folder`;
  // without a folder of their own (or given the front end's) such windows
  // share one beside the front end's: they never share the front end's.
  WebKitWebContext* outside_pages(const std::string& given);

  // A new (floating) view of the application's pages with its own `content`
  // manager (its own message channel), in the front end's one page process,
  // started with start() (or started again, should it have ended), with
  // `settings` when given (a view made again keeps its window's switches).
  WebKitWebView* new_front_end_view(WebKitUserContentManager* content, WebKitSettings* settings = nullptr);
  // A new (floating) view of outside pages in outside_pages(`folder`), with a
  // page process of its own.
  WebKitWebView* new_outside_view(const std::string& folder, WebKitUserContentManager* content);

 private:
  std::string front_end_folder_;
  WebKitWebContext* front_end_ = nullptr;
  std::map<std::string, WebKitWebContext*> outside_;  // kept for the module's life
  WebKitWebView* process_holder_ = nullptr;  // owned, kept for the module's life
  GCallback download_started_ = nullptr;
  gpointer data_ = nullptr;
};

}  // namespace velmora::gtk_desktop
