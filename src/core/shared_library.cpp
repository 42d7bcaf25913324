/*
 * Opens a chain of shared libraries with dlopen and looks functions up in the last one. The first
 * failure supplies the lasting error text and clears the handle, so every later lookup returns
 * null without calling dlsym.
 */
#include "core/shared_library.hpp"

#include <dlfcn.h>

namespace velmora::core {
namespace {

std::string last_error() {
  // dlerror() clears its message once read, so it is called once and the pointer kept.
  const char* text = ::dlerror();
  return text ? text : "unknown error";
}

}  // namespace

LibraryLoader::LibraryLoader(std::string_view what, std::initializer_list<const char*> sonames) : what_(what) {
  for (const char* soname : sonames) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      fail(what_ + " " + soname + " cannot be loaded: " + last_error());
      return;
    }
  }
}

void* LibraryLoader::find(const char* name) {
  if (!handle_) return nullptr;
  void* symbol = ::dlsym(handle_, name);
  if (!symbol) fail(what_ + " lacks " + name + ": " + last_error());
  return symbol;
}

void LibraryLoader::fail(std::string text) {
  if (error_.empty()) error_ = std::move(text);
  handle_ = nullptr;
}

}  // namespace velmora::core
