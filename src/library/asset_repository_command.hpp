#pragma once
// A command that is one operation of the asset repository: the repository of
// the current storage mode is opened for the call (the mode may change
// between calls), the operation's parameters are the call's JSON arguments
// and its result is the answer. The canvas commands on nodes use it too.
#include <type_traits>
#include <utility>

#include "library/asset_repository.hpp"
#include "core/result.hpp"
#include "library/library_env.hpp"
#include "library/storage_mode.hpp"

namespace velmora::library {

// Item lists answer with their text as it is (see core/json/prewritten.hpp).
template <class R>
using AnswerOf = std::conditional_t<std::is_same_v<R, core::Result<ItemList>>, core::Result<core::Json>, R>;

template <class R, class... A>
auto asset_repository_command(R (AssetRepository::*operation)(A...)) {
  return [operation](const shell::AppHandle& app, A... args) -> AnswerOf<R> {
    auto repository = open_asset_repository(library_env(app));
    VELMORA_TRY(repository);
    R result = ((**repository).*operation)(std::forward<A>(args)...);
    if constexpr (std::is_same_v<R, core::Result<ItemList>>) {
      VELMORA_TRY(result);
      return std::move(*result).into_json();
    } else {
      return result;
    }
  };
}

}  // namespace velmora::library
