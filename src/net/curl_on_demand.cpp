// libcurl loaded on first use. The program does not link libcurl (with the
// TLS, Kerberos and LDAP libraries it pulls in, a third of what start-up
// would load); these definitions of the libcurl functions we call stand in
// for the library's and forward to it, opened with dlopen the first time
// any of them runs. Only these functions may be called: a new one goes into
// the table below. Without libcurl every call fails as libcurl reports a
// failed start.
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

struct CurlFunctions {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
  bool loaded = false;
};

template <class F>
bool resolve_curl_function(void* handle, F& function, const char* name) {
  function = reinterpret_cast<F>(::dlsym(handle, name));
  return function != nullptr;
}

CurlFunctions load_loaded_curl() {
  CurlFunctions f;
  // Never closed: the functions stay in use for the life of the process.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return f;
  f.loaded = resolve_curl_function(handle, f.global_init, "curl_global_init") && resolve_curl_function(handle, f.easy_init, "curl_easy_init") &&
             resolve_curl_function(handle, f.easy_cleanup, "curl_easy_cleanup") && resolve_curl_function(handle, f.easy_reset, "curl_easy_reset") &&
             resolve_curl_function(handle, f.easy_perform, "curl_easy_perform") &&
             resolve_curl_function(handle, f.easy_setopt, "curl_easy_setopt") &&
             resolve_curl_function(handle, f.easy_getinfo, "curl_easy_getinfo") &&
             resolve_curl_function(handle, f.easy_strerror, "curl_easy_strerror") &&
             resolve_curl_function(handle, f.slist_append, "curl_slist_append") &&
             resolve_curl_function(handle, f.slist_free_all, "curl_slist_free_all") && resolve_curl_function(handle, f.free, "curl_free") &&
             resolve_curl_function(handle, f.url, "curl_url") && resolve_curl_function(handle, f.url_cleanup, "curl_url_cleanup") &&
             resolve_curl_function(handle, f.url_set, "curl_url_set") && resolve_curl_function(handle, f.url_get, "curl_url_get") &&
             resolve_curl_function(handle, f.url_strerror, "curl_url_strerror");
  return f;
}

const CurlFunctions& loaded_curl() {
  static const CurlFunctions functions = load_loaded_curl();
  return functions;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return loaded_curl().loaded ? loaded_curl().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return loaded_curl().loaded ? loaded_curl().easy_init() : nullptr; }

// Handles exist only when the library was loaded.
void curl_easy_cleanup(CURL* easy) { loaded_curl().easy_cleanup(easy); }
void curl_easy_reset(CURL* easy) { loaded_curl().easy_reset(easy); }
CURLcode curl_easy_perform(CURL* easy) { return loaded_curl().easy_perform(easy); }

// The argument's type follows from the option's number, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode code;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = loaded_curl().easy_setopt(easy, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = loaded_curl().easy_setopt(easy, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    code = loaded_curl().easy_setopt(easy, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = loaded_curl().easy_setopt(easy, option, va_arg(args, curl_off_t));
  } else {
    code = loaded_curl().easy_setopt(easy, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

// Every information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  const CURLcode code = loaded_curl().easy_getinfo(easy, info, va_arg(args, void*));
  va_end(args);
  return code;
}

const char* curl_easy_strerror(CURLcode code) {
  return loaded_curl().loaded ? loaded_curl().easy_strerror(code) : "libcurl (libcurl.so.4) cannot be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return loaded_curl().loaded ? loaded_curl().slist_append(list, text) : nullptr;
}
void curl_slist_free_all(curl_slist* list) {
  if (list) loaded_curl().slist_free_all(list);
}
void curl_free(void* memory) {
  if (memory) loaded_curl().free(memory);
}

CURLU* curl_url() { return loaded_curl().loaded ? loaded_curl().url() : nullptr; }
void curl_url_cleanup(CURLU* url) {
  if (url) loaded_curl().url_cleanup(url);
}
CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return loaded_curl().url_set(url, part, content, flags);
}
CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  return loaded_curl().url_get(url, part, content, flags);
}
const char* curl_url_strerror(CURLUcode code) {
  return loaded_curl().loaded ? loaded_curl().url_strerror(code) : "libcurl (libcurl.so.4) cannot be loaded";
}

}  // extern "C"
