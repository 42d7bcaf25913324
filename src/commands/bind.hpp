#pragma once
// The one way a subsystem serves a command: a plain function, bound once.
//
//   core::Result<JsonList> list_assets(const shell::AppHandle& app, const AssetListOptions& options);
//   bind<CommandId::list_assets>(registry, list_assets, "options");
//
// The function's leading parameters may ask for what the call carries besides
// its JSON arguments, recognised by type:
//   const shell::AppHandle&   the running application
//   const shell::Window&      the calling window (only for commands marked as
//                             taking it: binding another fails to compile)
//   Managed<T>                the managed state T
//   const Arm&                the raw call (payload bytes, headers)
//   LaterAnswer               the call's answer, given when the work the
//                             function starts has ended (later_answer.hpp):
//                             the function returns void or core::Result<void>,
//                             and only its failure answers at once
//   MayWait                   leave to wait for something outside the process
//                             (may_wait.hpp): only for a command that runs as
//                             a task or through bind_blocking; an inline
//                             command asking for it fails to compile
// Every other parameter is a JSON argument, named by the keys in order and
// decoded by the record layer: std::optional<T> is an optional argument (absent
// or null gives nothing), shell::Channel a page channel ("__CHANNEL__:<id>").
// The first argument that cannot be obtained rejects the call before the
// function runs. What the function returns is the answer: void,
// core::Result<void> and an empty optional answer null; a core::JsonArrayText
// answers with its text unchanged; anything else is encoded by the record layer.
//
// bind_blocking does the same but runs the function on the runtime's blocking
// pool and waits for it: for file, database and network work that would
// otherwise hold a task thread or the event loop. Given an InlineCheck first,
// it runs that check on the calling thread once the arguments are obtained,
// and goes to the pool only when it passes (a cheap refusal, such as a call
// from the wrong window, costs no trip to the pool):
//
//   bind_blocking<CommandId::chat_read_text_attachment>(registry, InlineCheck{from_main_window}, read_text, "path");
//
// A job the pool fails or drops answers the pool's text ("blocking task
// failed: <what>"); a command with a text of its own for that case gives an
// OnPoolFailure (after the InlineCheck, if any), which prefixes the pool's
// text or replaces it. Failures the function itself answers pass unchanged:
//
//   bind_blocking<CommandId::chat_create_file>(registry, OnPoolFailure::prefix("文件生成任务失败："), create,
//                                              "request");
//
// The same binder serves any other table of ids built like the command table
// (the plug-in operations): the id's table gives `command_info(id)`, found
// beside the id's enum, and the registry takes `bind(id, Handler)`.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/argument_example.hpp"
#include "commands/arm.hpp"
#include "commands/blocking_steps.hpp"
#include "commands/command_registry.hpp"
#include "commands/later_answer.hpp"
#include "commands/may_wait.hpp"
#include "commands/path_arg.hpp"
#include "core/json/encode.hpp"
#include "core/json/prewritten.hpp"
#include "core/result.hpp"

namespace velmora::commands {

// A parameter asking for the managed state T.
template <class T>
class Managed {
 public:
  using State = T;
  explicit Managed(T& state) : state_(&state) {}
  T& operator*() const { return *state_; }
  T* operator->() const { return state_; }

 private:
  T* state_;
};

namespace bind_detail {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Params = std::tuple<A...>;
  using Returned = R;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class T>
using Plain = std::remove_cvref_t<T>;

template <class T>
inline constexpr bool is_managed = false;
template <class T>
inline constexpr bool is_managed<Managed<T>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<core::Result<T>> = true;

template <class T>
inline constexpr bool is_context = std::same_as<Plain<T>, shell::AppHandle> ||
                                   std::same_as<Plain<T>, shell::Window> || std::same_as<Plain<T>, Arm> ||
                                   std::same_as<Plain<T>, LaterAnswer> || std::same_as<Plain<T>, MayWait> ||
                                   is_managed<Plain<T>>;

template <class T>
core::Result<Plain<T>> obtain(Arm& arm, std::string_view key);

// The binder's leave to wait (platform/may_wait.hpp names it as a maker),
// reached only by the parameter filling below, which the binder's checks
// (may_wait_in) let ask for it only where the handler may wait.
class MayWaitIssuer {
  static MayWait issue() { return MayWait(); }
  template <class T>
  friend core::Result<Plain<T>> obtain(Arm& arm, std::string_view key);
};

template <class... A>
constexpr std::size_t context_count() {
  return (std::size_t{0} + ... + (is_context<A> ? 1 : 0));
}

// Context parameters come first: the keys then name the rest in order.
template <class... A>
constexpr bool contexts_lead() {
  bool seen_argument = false;
  bool ok = true;
  ((is_context<A> ? (ok = ok && !seen_argument) : (seen_argument = true)), ...);
  return ok;
}

template <class... A>
constexpr bool asks_window() {
  return (std::same_as<Plain<A>, shell::Window> || ...);
}

template <class T, class... A>
constexpr bool asks() {
  return (std::same_as<Plain<A>, T> || ...);
}

template <class T, class Params>
struct TupleAsks;
template <class T, class... A>
struct TupleAsks<T, std::tuple<A...>> : std::bool_constant<asks<T, A...>()> {};

// Whether a function bound for `Id` and run by `Run` may wait: on a task
// thread or on the blocking pool, never inline on the event loop.
template <auto Id, class Run>
constexpr bool may_wait_in() {
  return Run::may_wait || command_info(Id).mode == RunMode::Task;
}

template <class R>
inline constexpr bool answers_nothing = std::is_void_v<R> || std::same_as<R, core::Result<void>>;

template <class T>
inline constexpr bool is_vector = false;
template <class T, class Allocator>
inline constexpr bool is_vector<std::vector<T, Allocator>> = true;

// Whether an argument is read as a local path.
template <class T>
constexpr bool is_path_argument() {
  using V = Plain<T>;
  if constexpr (is_optional<V>) {
    return is_path_argument<typename V::value_type>();
  } else {
    return std::same_as<V, PathArg> || std::same_as<V, std::vector<PathArg>>;
  }
}

// The JSON type of an argument, as the console shows it.
template <class T>
constexpr std::string_view argument_type() {
  using V = Plain<T>;
  if constexpr (is_optional<V>) {
    return argument_type<typename V::value_type>();
  } else if constexpr (std::same_as<V, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<V>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<V>) {
    return "number";
  } else if constexpr (std::same_as<V, std::string> || std::same_as<V, PathArg> || std::is_enum_v<V>) {
    return "string";
  } else if constexpr (std::same_as<V, shell::Channel>) {
    return "channel";
  } else if constexpr (std::same_as<V, core::Json>) {
    return "any";
  } else if constexpr (is_vector<V>) {
    return "array";
  } else {
    return "object";
  }
}

// The JSON arguments among the parameters A, named by `names` in order.
template <class... A, std::size_t N>
std::vector<ArgumentInfo> describe_arguments(const std::array<std::string_view, N>& names) {
  std::vector<ArgumentInfo> arguments;
  arguments.reserve(N);
  std::size_t next = 0;
  auto add = [&]<class T>(std::type_identity<T>) {
    if constexpr (!is_context<T>) {
      arguments.push_back({names[next++], argument_type<T>(), is_optional<Plain<T>>, is_path_argument<T>(),
                           &argument_example<Plain<T>>});
    }
  };
  (add(std::type_identity<A>{}), ...);
  (void)add;  // a function of no parameters has nothing to add
  return arguments;
}

// Where a parameter's value waits for the call: the raw call is held by
// reference, everything else by value.
template <class T>
using Slot = std::optional<
    std::conditional_t<std::same_as<Plain<T>, Arm>, std::reference_wrapper<const Arm>, Plain<T>>>;

template <class T>
core::Result<Plain<T>> obtain(Arm& arm, std::string_view key) {
  using V = Plain<T>;
  if constexpr (std::same_as<V, shell::AppHandle>) {
    return arm.app();
  } else if constexpr (std::same_as<V, LaterAnswer>) {
    return arm.answer_later();
  } else if constexpr (std::same_as<V, MayWait>) {
    return MayWaitIssuer::issue();
  } else if constexpr (std::same_as<V, shell::Window>) {
    return arm.window();
  } else if constexpr (is_managed<V>) {
    auto state = arm.state<typename V::State>();
    VELMORA_TRY(state);
    return V(state->get());
  } else if constexpr (std::same_as<V, shell::Channel>) {
    return arm.channel(key);
  } else if constexpr (is_optional<V>) {
    return arm.optional_arg<typename V::value_type>(key);
  } else {
    return arm.arg<V>(key);
  }
}

template <class Value>
core::Json encode_answer(Value&& value) {
  if constexpr (std::same_as<Plain<Value>, core::Json>) {
    return std::forward<Value>(value);
  } else if constexpr (std::same_as<Plain<Value>, core::JsonArrayText>) {
    // Items that exist as JSON text already go out as that text.
    return std::move(value).into_json();
  } else if constexpr (std::same_as<Plain<Value>, std::vector<core::Json>>) {
    // Lists of rows are the largest answers: moved in, not copied item by item.
    return core::Json(std::forward<Value>(value));
  } else {
    return core::encode_json(value);
  }
}

// Turns what the function returned into the call's answer.
template <class Invoke>
core::Result<core::Json> answer(Invoke&& invoke) {
  using R = std::invoke_result_t<Invoke&>;
  if constexpr (std::is_void_v<R>) {
    invoke();
    return core::Json();
  } else {
    R result = invoke();
    if constexpr (is_result<R>) {
      VELMORA_TRY(result);
      if constexpr (std::is_void_v<typename R::value_type>) {
        return core::Json();
      } else {
        return encode_answer(std::move(*result));
      }
    } else {
      return encode_answer(std::move(result));
    }
  }
}

template <class T, class S>
decltype(auto) pass(S& slot) {
  if constexpr (std::same_as<Plain<T>, Arm>) {
    return slot->get();
  } else {
    return std::move(*slot);
  }
}

// Obtains every parameter in order, then runs the function through `run`
// (inline, or on the blocking pool).
template <class F, class Run, class... A, std::size_t... I, std::size_t N>
core::Result<core::Json> serve(F& function, const Run& run, Arm& arm, const std::array<std::string_view, N>& keys,
                               std::tuple<A...>*, std::index_sequence<I...>) {
  constexpr std::size_t contexts = context_count<A...>();
  std::tuple<Slot<A>...> slots;
  std::optional<std::string> error;
  auto fill = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (error) return;
    using T = std::tuple_element_t<J, std::tuple<A...>>;
    if constexpr (std::same_as<Plain<T>, Arm>) {
      std::get<J>(slots).emplace(std::cref(arm));
    } else {
      std::string_view key;
      if constexpr (!is_context<T>) key = keys[J - contexts];
      auto value = obtain<T>(arm, key);
      if (!value)
        error = std::move(value.error());
      else
        std::get<J>(slots).emplace(std::move(*value));
    }
  };
  (fill(std::integral_constant<std::size_t, I>{}), ...);
  (void)fill;  // a function of no parameters has nothing to fill
  if (error) return core::fail(std::move(*error));
  return run(arm, [&] { return answer([&]() -> decltype(auto) { return function(pass<A>(std::get<I>(slots))...); }); });
}

template <auto Id, class Registry, class F, class Run, class... Keys>
core::Result<void> bind_with(Registry& registry, F function, Run run, Keys... keys) {
  using Params = typename Signature<std::decay_t<F>>::Params;
  using Returned = typename Signature<std::decay_t<F>>::Returned;
  return [&]<class... A>(std::tuple<A...>*) {
    static_assert(contexts_lead<A...>(), "the app handle, window, states and raw call come before the arguments");
    static_assert(sizeof...(Keys) == sizeof...(A) - context_count<A...>(),
                  "name every JSON argument of the function, in order");
    static_assert(!asks_window<A...>() || command_info(Id).takes_window,
                  "this command does not take the calling window: mark it in the command list");
    static_assert(!asks<MayWait, A...>() || may_wait_in<Id, Run>(),
                  "an inline command may not wait: make it a task, bind it blocking, or answer later");
    static_assert(!asks<LaterAnswer, A...>() || answers_nothing<Returned>,
                  "a function that answers later returns void or core::Result<void>");
    static_assert(!asks<LaterAnswer, A...>() || !Run::may_wait,
                  "a function bound blocking answers when it returns");
    std::array<std::string_view, sizeof...(Keys)> names{std::string_view(keys)...};
    core::Result<void> bound = registry.bind(Id, [function = std::move(function), run, names](Arm& arm) mutable {
      return serve(function, run, arm, names, static_cast<std::tuple<A...>*>(nullptr),
                   std::index_sequence_for<A...>{});
    });
    // The command table's registry also keeps what the console shows.
    if constexpr (requires { registry.describe(Id, std::vector<ArgumentInfo>{}); }) {
      if (bound) registry.describe(Id, describe_arguments<A...>(names));
    }
    return bound;
  }(static_cast<Params*>(nullptr));
}

struct RunInline {
  static constexpr bool may_wait = false;
  template <class Work>
  core::Result<core::Json> operator()(Arm&, Work&& work) const {
    return work();
  }
};

struct NoInlineCheck {
  core::Result<void> operator()(const Arm&) const { return {}; }
};

// The work goes to the pool through one type-erased step, so the pool's task
// and future machinery is compiled once, not once per bound command. The
// step holds `work` by reference: the call waits for it.
template <class Check>
struct RunOnBlockingPool {
  static constexpr bool may_wait = true;
  Check check;
  OnPoolFailure on_failure;
  template <class Work>
  core::Result<core::Json> operator()(Arm& arm, Work&& work) const {
    core::Result<void> passed = check(std::as_const(arm));
    VELMORA_TRY(passed);
    return run_answer_on_blocking_pool(arm.app(), [&work] { return work(); }, on_failure);
  }
};

}  // namespace bind_detail

// What `invoke` returns, encoded as the binder encodes a function's answer
// (for a handler that answers later).
template <class Invoke>
core::Result<core::Json> answer_of(Invoke&& invoke) {
  return bind_detail::answer(std::forward<Invoke>(invoke));
}

// A check of the raw call, core::Result<void>(const Arm&), that bind_blocking
// runs inline before the function goes to the blocking pool.
template <class Check>
struct InlineCheck {
  Check check;
};
template <class Check>
InlineCheck(Check) -> InlineCheck<Check>;

template <auto Id, class Registry, class F, class... Keys>
core::Result<void> bind(Registry& registry, F function, Keys... keys) {
  return bind_detail::bind_with<Id>(registry, std::move(function), bind_detail::RunInline{}, keys...);
}

// bind for a command of a store (command_registry.hpp's Store): its calls
// run in the order they came on the store's strand, off the event loop, and
// their arguments are decoded there too. Like an inline command, it never
// waits for anything outside the process: the store's other calls wait for it.
template <auto Id, class F, class... Keys>
core::Result<void> bind_on_store(CommandRegistry& registry, Store store, F function, Keys... keys) {
  core::Result<void> bound = bind<Id>(registry, std::move(function), keys...);
  if (bound) registry.run_on_store(Id, store);
  return bound;
}

// bind for a small read of state that has a lock of its own: its calls run
// on the thread that received them (a bridge io thread), neither waiting for
// the event loop nor holding it, so many callers' reads run at once and
// none waits behind a long inline command. The function touches nothing
// the loop owns (windows, the display, states without a lock), never waits,
// and costs what its arguments cost to read: a write to the same state,
// under that lock, is seen by every read that starts after it answered.
// Called on the loop's own thread, or by a caller that may not run calls
// itself, it runs inline as any other command.
template <auto Id, class F, class... Keys>
core::Result<void> bind_on_caller(CommandRegistry& registry, F function, Keys... keys) {
  static_assert(command_info(Id).mode == RunMode::Inline && !command_info(Id).takes_window,
                "only an inline command that does not act on its window can run on its caller");
  static_assert(!bind_detail::TupleAsks<LaterAnswer, typename bind_detail::Signature<F>::Params>::value,
                "a command run on its caller answers before it returns");
  core::Result<void> bound = bind<Id>(registry, std::move(function), keys...);
  if (bound) registry.run_on_caller(Id);
  return bound;
}

template <auto Id, class Registry, class Check, class F, class... Keys>
core::Result<void> bind_blocking(Registry& registry, InlineCheck<Check> check, OnPoolFailure on_failure, F function,
                                 Keys... keys) {
  return bind_detail::bind_with<Id>(registry, std::move(function),
                                    bind_detail::RunOnBlockingPool<Check>{std::move(check.check), on_failure}, keys...);
}

template <auto Id, class Registry, class Check, class F, class... Keys>
core::Result<void> bind_blocking(Registry& registry, InlineCheck<Check> check, F function, Keys... keys) {
  return bind_blocking<Id>(registry, std::move(check), OnPoolFailure{}, std::move(function), keys...);
}

template <auto Id, class Registry, class F, class... Keys>
core::Result<void> bind_blocking(Registry& registry, OnPoolFailure on_failure, F function, Keys... keys) {
  return bind_blocking<Id>(registry, InlineCheck{bind_detail::NoInlineCheck{}}, on_failure, std::move(function),
                           keys...);
}

template <auto Id, class Registry, class F, class... Keys>
core::Result<void> bind_blocking(Registry& registry, F function, Keys... keys) {
  return bind_blocking<Id>(registry, InlineCheck{bind_detail::NoInlineCheck{}}, OnPoolFailure{}, std::move(function),
                           keys...);
}

}  // namespace velmora::commands
