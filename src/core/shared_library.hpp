#pragma once
// Shared libraries opened on first use instead of linked: a library that only
// some commands need costs start-up its mapping, relocation and initialisers
// in every run when linked. A loader opens its libraries once and resolves
// functions into typed tables; a missing library or function becomes an
// error text for the work that needed it, never a failed start.
#include <atomic>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmora::core {

class LibraryLoader {
 public:
  // Opens the libraries in order (each may need the ones before it); `what`
  // names them in error texts ("the image library"). Handles are never
  // closed: the functions stay in use for the life of the process.
  LibraryLoader(std::string_view what, std::initializer_list<const char*> sonames);

  // Resolves `name` in the last library opened and what it depends on; the
  // pointer's type is the header's own declaration of the function.
  template <class F>
  void resolve(F& function, const char* name) {
    if (void* symbol = find(name)) function = reinterpret_cast<F>(symbol);
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void* find(const char* name);
  void fail(std::string text);

  std::string what_;
  void* handle_ = nullptr;
  std::string error_;
};

// A table of a library's functions is a struct declared from an X-macro list
// of their names, struct T { LIST(VELMORA_LIBRARY_FIELD) }, each field of the
// header's own type; load_functions fills it with LIST(VELMORA_LIBRARY_RESOLVE).
#define VELMORA_LIBRARY_FIELD(name) decltype(&::name) name = nullptr;
#define VELMORA_LIBRARY_RESOLVE(name) loader.resolve(functions.name, #name);

template <class Table>
struct LoadedFunctions : Table {
  std::string error;  // why the library or a function is missing; empty when all were found
  bool ok() const { return error.empty(); }
};

// Opens `sonames` as LibraryLoader does and fills a table: `fill(loader,
// functions)` resolves each of its functions.
template <class Table, class Fill>
LoadedFunctions<Table> load_functions(std::string_view what, std::initializer_list<const char*> sonames, Fill fill) {
  LoadedFunctions<Table> loaded;
  LibraryLoader loader(what, sonames);
  fill(loader, static_cast<Table&>(loaded));
  loaded.error = loader.error();
  return loaded;
}

// A library's table, loaded on first use by `load` (which returns
// load_functions' result) and kept for the life of the process once it is
// complete. A failed load is not kept: its cause may pass (no free
// descriptor, no memory), so the next use tries again.
template <class Table>
class LibraryOnFirstUse {
 public:
  using Load = LoadedFunctions<Table> (*)();
  explicit LibraryOnFirstUse(Load load) : load_(load) {}

  // The complete table, or the failed attempt (valid until this thread's
  // next call); callers check ok() first.
  const LoadedFunctions<Table>& get() {
    if (const auto* ready = ready_.load(std::memory_order_acquire)) return *ready;
    std::lock_guard lock(mutex_);
    if (const auto* ready = ready_.load(std::memory_order_relaxed)) return *ready;
    auto attempt = std::make_unique<LoadedFunctions<Table>>(load_());
    if (!attempt->ok()) {
      static thread_local LoadedFunctions<Table> failed;
      failed = std::move(*attempt);
      return failed;
    }
    ready_.store(attempt.release(), std::memory_order_release);  // never freed, as the handles are never closed
    return *ready_.load(std::memory_order_relaxed);
  }

 private:
  const Load load_;
  std::mutex mutex_;
  std::atomic<const LoadedFunctions<Table>*> ready_{nullptr};
};

}  // namespace velmora::core
