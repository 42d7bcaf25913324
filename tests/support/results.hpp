#pragma once
// A result a test expects to succeed: its value, or a test failure naming the
// error (and a throw, so the test stops before using a value it lacks).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/json/prewritten.hpp"
#include "core/result.hpp"

namespace velmora::test {

template <class T>
T ok(core::Result<T> result) {
  if (!result) {
    ADD_FAILURE() << "unexpected error: " << result.error();
    throw std::runtime_error(result.error());
  }
  return std::move(*result);
}

// An item list (pre-written JSON text) as values, which its text must parse to.
inline std::vector<core::Json> ok(core::Result<core::JsonArrayText> result) {
  return ok(ok<core::JsonArrayText>(std::move(result)).values());
}

inline void ok(core::Result<void> result) {
  if (!result) {
    ADD_FAILURE() << "unexpected error: " << result.error();
    throw std::runtime_error(result.error());
  }
}

// The error text of a result a test expects to fail; "" when it succeeded.
template <class T>
std::string error_of(const core::Result<T>& result) {
  return result ? std::string() : result.error();
}

}  // namespace velmora::test
