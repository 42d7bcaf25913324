#pragma once
// Shared libraries opened on first use instead of linked: a library that only
// some commands need costs start-up its mapping, relocation and initialisers
// in every run when linked. A loader opens its libraries once and resolves
// functions into typed tables; a missing library or function becomes an
// error text for the work that needed it, never a failed start.
#include <initializer_list>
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

}  // namespace velmora::core
