#pragma once
// Argument readers and tagged Externals shared by the add-on's exports.
#include <napi.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

namespace zandel_pontis::node {

inline constexpr double kMaxSafe = 9007199254740991.0;  // 2^53 - 1

// A number that is finite, whole and within [min, max].
inline bool integer(const Napi::Value& value, double min, double max, std::uint64_t& out) {
  if (!value.IsNumber()) return false;
  const double number = value.As<Napi::Number>().DoubleValue();
  if (!std::isfinite(number) || number != std::floor(number) || number < min || number > max) return false;
  out = static_cast<std::uint64_t>(number);
  return true;
}

inline bool positive_integer(const Napi::Value& value, double max, std::uint64_t& out) {
  return integer(value, 1, std::min(max, kMaxSafe), out);
}

// A string whose UTF-8 form is shorter than `limit` bytes and holds no NUL.
inline bool string(const Napi::Value& value, std::size_t limit, std::string& out) {
  if (!value.IsString()) return false;
  std::string text = value.As<Napi::String>().Utf8Value();
  if (text.size() >= limit || text.find('\0') != std::string::npos) return false;
  out = std::move(text);
  return true;
}

// Fixed type tags: an External is only ever read back as what made it.
inline constexpr napi_type_tag budget_tag = {0x7a616e64656c6275ull, 0x6467657470747331ull};
inline constexpr napi_type_tag receiver_tag = {0x7a616e64656c7265ull, 0x6365697665727331ull};
inline constexpr napi_type_tag producer_tag = {0x7a616e64656c7072ull, 0x6f64756365727331ull};
inline constexpr napi_type_tag surface_tag = {0x7a616e64656c7375ull, 0x7266616365737331ull};

// The shared reference held by an External carrying `tag`, or nullptr.
template <class T>
std::shared_ptr<T>* tagged(const Napi::Value& value, const napi_type_tag& tag) {
  if (!value.IsExternal()) return nullptr;
  bool matches = false;
  if (napi_check_object_type_tag(value.Env(), value, &tag, &matches) != napi_ok || !matches) return nullptr;
  void* data = nullptr;
  if (napi_get_value_external(value.Env(), value, &data) != napi_ok) return nullptr;
  return static_cast<std::shared_ptr<T>*>(data);
}

template <class T>
void drop_reference(napi_env, void* data, void*) {
  delete static_cast<std::shared_ptr<T>*>(data);
}

// An External holding a new shared reference, tagged. When either step
// fails the reference is dropped (by hand, or by the External's finalizer
// once it exists) and an Error with `failure` is thrown.
template <class T>
Napi::Value make_external(Napi::Env env, std::shared_ptr<T> reference, const napi_type_tag& tag,
                          napi_finalize finalizer, const char* failure) {
  auto* cell = new std::shared_ptr<T>(std::move(reference));
  napi_value value = nullptr;
  if (napi_create_external(env, cell, finalizer, nullptr, &value) != napi_ok) {
    delete cell;
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    throw Napi::Error::New(env, failure);
  }
  if (napi_type_tag_object(env, value, &tag) != napi_ok) {
    if (env.IsExceptionPending()) env.GetAndClearPendingException();
    throw Napi::Error::New(env, failure);
  }
  return Napi::Value(env, value);
}

// Resolves a promise with undefined from outside any JavaScript call (a
// completion or a finalizer), inside a handle scope of its own; skipped when
// no scope can be opened.
inline void resolve_in_scope(napi_env env, napi_deferred deferred) {
  napi_handle_scope scope = nullptr;
  if (napi_open_handle_scope(env, &scope) != napi_ok) return;
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  napi_resolve_deferred(env, deferred, undefined);
  napi_close_handle_scope(env, scope);
}

}  // namespace zandel_pontis::node
