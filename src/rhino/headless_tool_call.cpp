/*
 * Carries out one Rhino tool call, choosing between a running plug-in instance and the standalone
 * program. run_rhino_headless_tool takes a process-wide lock, reads the workspace's kernel binding
 * and works through a ToolCallRun. A `context` call selects the kernel and writes the binding; the
 * other tools need that binding and go to the kernel it names, so `context` has to come first. A
 * standalone Rhino 9 binding may first be moved into a plug-in instance. Previews, draft exports
 * and final exports are checked against the working file or the receipt before their result is
 * returned.
 */
#include "rhino/headless_tool_call.hpp"

#include <algorithm>
#include <mutex>

#include "core/json/write.hpp"
#include "core/text.hpp"
#include "platform/process_tree.hpp"
#include "rhino/background_model.hpp"
#include "rhino/beta_connections.hpp"
#include "rhino/export_storage.hpp"
#include "rhino/headless_process.hpp"
#include "rhino/hidden_rhino.hpp"
#include "rhino/installation.hpp"
#include "rhino/json_fields.hpp"
#include "rhino/kernel_binding.hpp"
#include "rhino/restore_copy.hpp"
#include "storage/local_paths.hpp"

namespace velmora::rhino {

namespace {

// Limits the whole serialized request, including its JSON-RPC wrapper, not just the arguments.
constexpr std::size_t kMaxRequestLineBytes = 65'536;
constexpr std::string_view kNoSavedGeometryText = "当前 Rhino 实例的这份工作件尚无已保存的几何对象。";
constexpr std::string_view kReceiptMismatchText = "Rhino 交付回执与当前工作件的对象清单不符。";
constexpr std::string_view kRejected = "RHINO_HEADLESS_GEOMETRY_REJECTED: 请使用当前工作区检查回执中的对象 ID。";

// Runs before any path is built, because the conversation and workspace ids become folder names.
bool valid_call(const ToolCall& call) {
  static constexpr std::string_view kTools[] = {"context", "inspect", "preview", "revision", "export", "build"};
  if (!is_rhino_workspace_key(call.conversation_id) || !is_rhino_workspace_key(call.workspace_id) || !call.arguments.is_object() ||
      std::find(std::begin(kTools), std::end(kTools), call.tool) == std::end(kTools)) {
    return false;
  }
  // A Rhino version can be chosen only in `context`; the other tools follow the version in the
  // binding.
  if (call.requested_major) {
    return call.tool == "context" && (*call.requested_major == 8 || *call.requested_major == 9);
  }
  return true;
}

// A missing key, a non-object or a value of another type counts as false, so the text "true" does
// not switch anything on.
bool is_true(const core::Json& object, std::string_view key) {
  const auto* value = object.is_object() ? core::json_find(object, key) : nullptr;
  return value && value->is_boolean() && value->get<bool>();
}

// The id can stay 1 because each run of the standalone program carries a single request.
std::string request_line(std::string_view tool, const core::Json& arguments) {
  return core::write_json(core::Json{{"jsonrpc", "2.0"},
                                     {"method", "tools/call"},
                                     {"id", 1},
                                     {"params", {{"name", tool}, {"arguments", arguments}}}});
}

// A restore's outcome; the workspace locks in `held` stay taken until the
// new binding is written.
struct Restored {
  KernelBinding binding;
  core::Json result;
  // Open descriptors that hold the locks; emptying the vector closes them and releases the locks.
  std::vector<platform::UniqueFd> held;
};

// The state of a single tool call. It keeps references to `places` and `call`, so both must
// outlive it. `workspace_` is the folder the standalone kernel works in; a plug-in instance may
// keep its document in another one, recorded in the binding as `native_workspace`.
class ToolCallRun {
 public:
  ToolCallRun(const ToolCallPlaces& places, const ToolCall& call, std::filesystem::path workspace)
      : places_(places), call_(call), workspace_(std::move(workspace)) {}

  // The standalone kernel of `major`, or the bound instance, runs `tool`.
  core::Result<core::Json> route(const KernelBinding& binding, std::string_view tool, const core::Json& arguments,
                                 const std::filesystem::path& folder) {
    // A bound instance that fails returns its error; there is no switch to the standalone kernel.
    // `folder` matters only for the standalone case.
    if (binding.instance) return background_model(*binding.instance, binding.major, tool, arguments);
    // The lookup uses the binding's version, so a model is not handed to a different Rhino when
    // its own has been removed.
    const auto install = locate_rhino_install(places_.registry, binding.major);
    if (!install) return core::fail(std::string("原模型使用的 Rhino 版本已卸载。"));
    return standalone(binding.major, *install, folder, request_line(tool, arguments));
  }

  core::Result<core::Json> standalone(int major, const std::filesystem::path& install,
                                      const std::filesystem::path& folder, std::string line) {
    // Refused before the program is started. In `context` this failure for Rhino 9 leads on to
    // starting a hidden Rhino 9.
    if (rhino9_build_needs_plugin(places_.registry, major)) {
      return core::fail(std::string("本机 Rhino 9 构建的独立后台进程无法可靠取得几何授权，需要使用 Rhino 9 后台插件。"));
    }
    auto program = locate_headless_program(places_.resource_dir, major);
    VELMORA_TRY(program);
    return start_rhino_headless_process(places_.tree, *program, install, folder, std::move(line), kToolCallLimit);
  }

  core::Result<core::Json> background_model(const std::string& instance, int major, std::string_view tool,
                                            const core::Json& arguments) {
    return send_background_model_request(places_.beta_folder, instance,
                                         {call_.conversation_id, call_.workspace_id, major, tool, arguments});
  }

  // The context selection: a plug-in instance of the major, else the
  // standalone kernel; Rhino 9 before 8 unless one is asked for.
  core::Result<core::Json> context(const std::optional<KernelBinding>& binding, const std::string& line) {
    std::optional<int> target;
    // A requested version goes before the bound one. With a binding to Rhino 8 and a request for
    // 9, the call is refused while the bound working.3dm exists; without that file the workspace
    // may move to 9. With neither a request nor a binding, `target` stays empty and both versions
    // are tried.
    if (call_.requested_major) {
      target = static_cast<int>(*call_.requested_major);
      if (binding && binding->major != *target && bound_document_exists(*binding)) {
        return core::fail("此对话的已保存模型绑定了 Rhino " + std::to_string(binding->major) + "。请新建对话使用 Rhino " +
                          std::to_string(*target) + " 后台建模。");
      }
    } else if (binding) {
      target = binding->major;
    }
    auto descriptors = read_beta_descriptors(places_.beta_folder);
    VELMORA_TRY(descriptors);
    std::vector<std::string> failures;
    for (const int major : {9, 8}) {
      if (target && *target != major) continue;
      std::vector<std::string> instances;
      for (const auto& descriptor : *descriptors) {
        const auto* background = core::json_find(descriptor, "backgroundRhinoMajor");
        // Instances that do not report a background version as an integer are passed over.
        if (background && background->is_number_integer() && background->get<std::int64_t>() == major) {
          instances.push_back(descriptor["instanceId"].get<std::string>());
        }
      }
      // A placeholder: each branch that reaches the test below assigns a real answer, and the last
      // branch skips to the next version.
      core::Result<core::Json> answer = core::fail(std::string());
      std::optional<std::string> chosen;
      if (!instances.empty()) {
        // The bound instance is preferred while it is still listed, since it is the one that has
        // been working on this model. Otherwise the first listed instance of this version is
        // taken.
        chosen = binding && binding->instance &&
                         std::find(instances.begin(), instances.end(), *binding->instance) != instances.end()
                     ? *binding->instance
                     : instances.front();
        // When a listed instance fails, the standalone kernel of the same version is not tried;
        // the failure is recorded and the loop moves on.
        answer = background_model(*chosen, major, "context", call_.arguments);
      } else if (const auto install = locate_rhino_install(places_.registry, major)) {
        answer = standalone(major, *install, workspace_, line);
        if (!answer && major == 9) {
          // Rhino 9 work the standalone kernel cannot do goes to a hidden Rhino 9.
          auto started = start_background_rhino(places_.tree, places_.registry, places_.beta_folder, *install,
                                                places_.background_start);
          if (!started) {
            // Both reasons are kept, because the hidden start was tried only after the standalone
            // run had failed.
            answer = core::fail(answer.error() + "\n" + started.error());
          } else {
            // Setting `chosen` makes bind_context record the plug-in instance instead of the
            // standalone kernel.
            chosen = *started;
            answer = background_model(*chosen, major, "context", call_.arguments);
          }
        }
      } else {
        // Neither an instance nor an installation is not recorded as a failure, so the "not
        // detected" texts below can be used when nothing else was tried.
        continue;
      }
      if (!answer) {
        const std::string prefix = "Rhino " + std::to_string(major);
        // Puts the version in front unless the text already starts with it, so joined failures can
        // be told apart.
        failures.push_back(answer.error().starts_with(prefix) ? answer.error() : prefix + "：" + answer.error());
        continue;
      }
      // The first version that answers is taken. An error while binding is returned as it is and
      // does not lead to a try with the next version.
      return bind_context(binding, major, chosen, std::move(*answer));
    }
    if (!failures.empty()) {
      std::string joined;
      for (const auto& failure : failures) joined += (joined.empty() ? "" : "\n") + failure;
      return core::fail(joined + "\n如果独立后台进程未能使用授权，请启动对应版本的 Rhino，更新并加载Velmora插件，然后重试。");
    }
    if (target) return core::fail("未检测到 Rhino " + std::to_string(*target) + "。请确认此版本已安装。");
    return core::fail(std::string("后台建模需要此电脑安装并授权 Rhino 8 或 Rhino 9。安装后可直接在画布 Chat 建模。"));
  }

  core::Result<core::Json> bind_context(const std::optional<KernelBinding>& old, int major,
                                        const std::optional<std::string>& chosen, core::Json result) {
    std::optional<std::string> native;
    if (chosen && result.is_object() && result.contains("nativeWorkspaceDirectory")) {
      // Copied before the erase, which destroys the original. The folder is removed from the
      // result so that it is kept in the binding and not passed on to the caller.
      const core::Json reported = result["nativeWorkspaceDirectory"];
      result.erase("nativeWorkspaceDirectory");
      if (reported.is_string()) {
        auto confirmed = check_generated_chat_workspace(reported.get<std::string>(), places_.generated_chat_root,
                                                        call_.conversation_id, call_.workspace_id);
        VELMORA_TRY(confirmed);
        native = confirmed->string();
      }
    } else if (old && old->instance == chosen) {
      native = old->native_workspace;
    }
    // Refuses to leave a folder that still holds a working document. If the old binding names
    // folder A with a working.3dm and the instance now reports folder B, the call fails and the
    // old binding stays in place. Without a reported folder, the comparison uses the workspace
    // itself.
    if (old && old->native_workspace && std::filesystem::path(*old->native_workspace) != std::filesystem::path(native.value_or(workspace_.string())) &&
        std::filesystem::is_regular_file(std::filesystem::path(*old->native_workspace) / "working.3dm")) {
      return core::fail(std::string("已有 Rhino 工作模型绑定到另一个工作目录。请连接原建模实例以继续。"));
    }
    if (result.is_object()) result["kernelHost"] = chosen ? "rhino-plugin" : "standalone";
    // A kernel that does not declare `guardedRemove` is recorded as lacking it, and
    // run_rhino_headless_tool then checks removals itself.
    const core::Json* capabilities = result.is_object() ? core::json_find(result, "capabilities") : nullptr;
    const KernelBinding binding{static_cast<std::uint8_t>(major), chosen,
                                capabilities && is_true(*capabilities, "guardedRemove"), native};
    // Written before the result is returned, because the next tool call finds its kernel through
    // this file. If the write fails, the whole `context` call fails.
    VELMORA_TRY(write_kernel_binding(workspace_, binding));
    return result;
  }

  // Moves a standalone Rhino 9 workspace whose build has no standalone
  // licence into a background Rhino 9 instance: the new binding and the
  // instance's final `context` result.
  core::Result<Restored> restore_into_background() {
    auto restored = restore_steps();
    if (!restored) {
      return core::fail("恢复 Rhino 9 后台工作件失败。" + restored.error() + " 原工作目录：" + workspace_.string());
    }
    return restored;
  }

  // The folder where the bound plug-in instance keeps `working.3dm`: the
  // binding's, while it holds the document; else the one the instance
  // reports; else the folder of a draft export whose receipt lists exactly
  // the instance's objects. Every folder is checked to be this workspace's
  // own before it is used; a newly learnt one is written to the binding.
  core::Result<std::filesystem::path> native_folder(const KernelBinding& bound) {
    if (places_.generated_chat_root.empty()) return core::fail(std::string("无法确定 Rhino 插件工作目录。"));
    const auto check = [&](const std::filesystem::path& reported) {
      return check_generated_chat_workspace(reported, places_.generated_chat_root, call_.conversation_id,
                                            call_.workspace_id);
    };
    auto found = locate_native_folder(bound, check);
    VELMORA_TRY(found);
    // Nothing is written when the binding already names this folder. Otherwise only the folder
    // changes; the instance, the version and the removal flag are carried over.
    if (bound.native_workspace && storage::same_path(*bound.native_workspace, *found)) return found;
    KernelBinding learnt = bound;
    learnt.native_workspace = found->string();
    VELMORA_TRY(write_kernel_binding(workspace_, learnt));
    return found;
  }

  bool bound_document_exists(const KernelBinding& binding) const {
    // Looks where the bound kernel keeps its document: the plug-in's own folder if one is
    // recorded, else the workspace.
    const std::filesystem::path folder = binding.native_workspace ? std::filesystem::path(*binding.native_workspace) : workspace_;
    std::error_code error;
    return std::filesystem::exists(folder / "working.3dm", error);
  }

 private:
  template <class Check>
  core::Result<std::filesystem::path> locate_native_folder(const KernelBinding& bound, const Check& check) {
    // A recorded folder is checked again on each use. A failed check ends the search, while a
    // valid folder without a document leads on to asking the instance.
    if (bound.native_workspace) {
      auto confirmed = check(*bound.native_workspace);
      VELMORA_TRY(confirmed);
      std::error_code error;
      if (std::filesystem::is_regular_file(*confirmed / "working.3dm", error)) return confirmed;
    }
    auto context = background_model(*bound.instance, bound.major, "context", core::Json::object());
    VELMORA_TRY(context);
    const core::Json* reported = context->is_object() ? core::json_find(*context, "nativeWorkspaceDirectory") : nullptr;
    if (reported && reported->is_string()) return check(reported->get<std::string>());
    const core::Json* objects = context->is_object() ? core::json_find(*context, "objects") : nullptr;
    // Without objects there is nothing to export, so the detour through a draft export is not
    // started.
    if (!objects || !objects->is_array() || objects->empty()) return core::fail(std::string(kNoSavedGeometryText));
    // The export serves to learn a path: the folder its 3DM was written to is taken as the working
    // folder.
    auto receipt = background_model(*bound.instance, bound.major, "export", core::Json{{"draft", true}});
    VELMORA_TRY(receipt);
    auto folder = receipt_folder(*objects, *receipt);
    if (!folder) return core::fail(std::string(kReceiptMismatchText));
    auto confirmed = check(*folder);
    // The error of the check itself is replaced, since here the path came from a receipt and not
    // from a direct report.
    if (!confirmed) return core::fail(std::string(kReceiptMismatchText));
    return confirmed;
  }

  // The folder of the 3DM file a draft export wrote, when its receipt was
  // read back and lists exactly `objects`.
  static std::optional<std::filesystem::path> receipt_folder(const core::Json& objects, const core::Json& receipt) {
    const auto expected = object_id_set(objects);
    if (!expected || !receipt.is_object()) return std::nullopt;
    const core::Json* readback = core::json_find(receipt, "readback");
    if (!readback || !is_true(*readback, "verified")) return std::nullopt;
    const core::Json* listed = core::json_find(*readback, "objects");
    // `context` and `export` are two separate requests. Matching object ids show that the receipt
    // describes the same model as the list.
    if (!listed || object_id_set(*listed) != expected) return std::nullopt;
    const core::Json* files = core::json_find(receipt, "files");
    if (!files || !files->is_array() || files->empty() || !files->front().is_object()) return std::nullopt;
    const core::Json& file = files->front();
    const core::Json* path = core::json_find(file, "path");
    const core::Json* id = core::json_find(file, "id");
    const core::Json* format = core::json_find(file, "format");
    if (!path || !path->is_string() || !id || !id->is_string() || !is_hex_text(id->get<std::string>(), 32) ||
        !format || *format != "3dm") {
      return std::nullopt;
    }
    const std::filesystem::path written(path->get<std::string>());
    // The file must be named after its own id. For the id X, "/w/X.3dm" yields the folder "/w",
    // while "/w/other.3dm" yields nothing.
    if (written.filename().string() != id->get<std::string>() + ".3dm") return std::nullopt;
    return written.parent_path();
  }

  // The order matters: find or start an instance, ask for its folder, copy the document there,
  // then ask again to see that the instance works with the copy. The binding is not written here
  // but by the caller, while the locks are still held.
  core::Result<Restored> restore_steps() {
    auto descriptors = read_beta_descriptors(places_.beta_folder);
    VELMORA_TRY(descriptors);
    std::optional<std::string> instance;
    bool best_only = false;
    for (const auto& descriptor : *descriptors) {
      const auto* major = core::json_find(descriptor, "backgroundRhinoMajor");
      if (!major || !major->is_number_integer() || major->get<std::int64_t>() != 9) continue;
      const bool only = is_true(descriptor, "backgroundOnly");
      const auto* id = core::json_find(descriptor, "instanceId");
      // Picks the last background-only instance, or the last suitable one if none is
      // background-only. With ordinary A, background-only B and ordinary C in this order, A is
      // taken first, B replaces it, and C is passed over because `best_only` is now true.
      if (id && id->is_string() && (!instance || only || !best_only)) {
        instance = id->get<std::string>();
        best_only = only;
      }
    }
    if (!instance) {
      const auto install = locate_rhino_install(places_.registry, 9);
      if (!install) return core::fail(std::string("未找到原工作稿使用的 Rhino 9。"));
      auto started = start_background_rhino(places_.tree, places_.registry, places_.beta_folder, *install,
                                            places_.background_start);
      VELMORA_TRY(started);
      instance = *started;
    }
    // This first answer is used for the folder it reports; the rest is dropped because it predates
    // the copy.
    auto first = background_model(*instance, 9, "context", core::Json::object());
    VELMORA_TRY(first);
    const auto* reported = first->is_object() ? core::json_find(*first, "nativeWorkspaceDirectory") : nullptr;
    if (!reported || !reported->is_string()) {
      return core::fail(std::string("恢复原独立工作稿需要插件确认其工作目录。请更新 Rhino 9 插件后重试。"));
    }
    // The exact text is kept so that the second answer can be compared with it.
    const std::string reported_text = reported->get<std::string>();
    auto confirmed = check_generated_chat_workspace(reported_text, places_.generated_chat_root, call_.conversation_id,
                                                    call_.workspace_id);
    VELMORA_TRY(confirmed);
    core::Result<std::vector<platform::UniqueFd>> held = core::fail(std::string());
    // An exception during the copy becomes an ordinary failure, so it leaves through the same
    // error path as the other steps.
    try {
      held = copy_standalone_working_document(workspace_, *confirmed, places_.tree.kept(), places_.random);
    } catch (...) {
      return core::fail(std::string("恢复 Rhino 工作稿的任务异常退出。"));
    }
    VELMORA_TRY(held);
    auto second = background_model(*instance, 9, "context", core::Json::object());
    VELMORA_TRY(second);
    const auto* again = second->is_object() ? core::json_find(*second, "nativeWorkspaceDirectory") : nullptr;
    const auto* objects = second->is_object() ? core::json_find(*second, "objects") : nullptr;
    // The instance must still report the same folder and must give an object list; otherwise the
    // restore fails and the old binding remains in force.
    if (!again || *again != reported_text || !objects || !objects->is_array()) {
      return core::fail(std::string("Rhino 插件未能重新打开已核对的工作件。"));
    }
    // The answer gets the same form as in bind_context: without the folder and with the kernel
    // host named.
    second->erase("nativeWorkspaceDirectory");
    (*second)["kernelHost"] = "rhino-plugin";
    const auto* capabilities = core::json_find(*second, "capabilities");
    KernelBinding binding{9, instance, capabilities && is_true(*capabilities, "guardedRemove"), confirmed->string()};
    // The locks move out with the outcome, so they do not end with this function.
    return Restored{std::move(binding), std::move(*second), std::move(*held)};
  }

  const ToolCallPlaces& places_;
  const ToolCall& call_;
  std::filesystem::path workspace_;
};

// Refuses a removal that names unknown, repeated or too many objects, or
// every object of the workspace.
core::Result<void> check_guarded_removal(const core::Json& arguments, const core::Json& inspected) {
  const auto* ids = core::json_find(arguments, "ids");
  if (!ids || !ids->is_array()) return core::fail(std::string(kRejected));
  const auto* objects = inspected.is_object() ? core::json_find(inspected, "objects") : nullptr;
  if (!objects || !objects->is_array()) return core::fail(std::string("无法读取当前 Rhino 工作区对象清单，删除未执行。"));
  std::vector<std::string> present;
  for (const auto& object : *objects) {
    const auto* id = object.is_object() ? core::json_find(object, "id") : nullptr;
    // A single unreadable object rejects the removal, because the check for a remaining part needs
    // the complete list.
    if (!id || !id->is_string()) return core::fail(std::string(kRejected));
    present.push_back(id->get<std::string>());
  }
  // Runs parallel to `present`: entry i is set once the request has named object i.
  std::vector<bool> matched(present.size(), false);
  for (const auto& id : *ids) {
    if (!id.is_string()) return core::fail(std::string(kRejected));
    // Letter case is ignored, so "AB" and "ab" name the same object and the second one counts as a
    // repeat.
    const auto found = std::find_if(present.begin(), present.end(), [&](const std::string& p) {
      return core::equals_ignore_ascii_case(p, id.get<std::string>());
    });
    if (found == present.end() || matched[static_cast<std::size_t>(found - present.begin())]) {
      return core::fail(std::string(kRejected));
    }
    matched[static_cast<std::size_t>(found - present.begin())] = true;
  }
  // From 1 to 16 ids are accepted.
  if (ids->empty() || ids->size() > 16) return core::fail(std::string(kRejected));
  // With objects a, b and c, the ids a and b leave c unmatched and pass; adding c matches all
  // three and is refused. An empty workspace does not get this far: any id is unknown there, and
  // an empty id list was refused just above.
  if (std::all_of(matched.begin(), matched.end(), [](bool m) { return m; })) {
    return core::fail(std::string("RHINO_HEADLESS_GEOMETRY_REJECTED: WOULD_EMPTY_WORKSPACE: 本轮需要交付非空模型。删除未执行；如需替换，请先创建新部件，再移除旧件。"));
  }
  return {};
}

// One lock for all workspaces, created on first use. A second call, even for another conversation,
// waits until the running one has finished, including its kernel run.
std::mutex& tool_call_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

core::Result<core::Json> run_rhino_headless_tool(const ToolCallPlaces& places, const ToolCall& call) {
  if (!valid_call(call)) return core::fail(std::string("Rhino 后台请求无效"));
  // Taken after validation, so an invalid call fails without waiting, and before the binding is
  // read, so no other tool call in this process changes it in between.
  std::lock_guard held(tool_call_lock());
  const auto workspace = places.generated_chat_root / call.conversation_id / "rhino" / call.workspace_id;
  // `revision` only asks about an existing document, so it does not create the workspace folder.
  if (call.tool != "revision") {
    std::error_code error;
    std::filesystem::create_directories(workspace, error);
    if (error) return core::fail(std::string("无法创建 Rhino 模型保存目录"));
  }
  const std::string line = request_line(call.tool, call.arguments);
  // The limit also applies to calls that go to a plug-in instance, although this line itself is
  // sent only to the standalone program.
  if (line.size() > kMaxRequestLineBytes) return core::fail(std::string("Rhino 后台工具参数过大"));
  auto binding = read_kernel_binding(workspace);
  VELMORA_TRY(binding);
  ToolCallRun run(places, call, workspace);
  // Applies to a workspace bound to the standalone kernel of Rhino 9 on a build that needs the
  // plug-in. A `context` call that asks for Rhino 8 skips it, and so does `revision`, which needs
  // no running kernel for such a workspace.
  const bool restore = call.tool != "revision" && (!call.requested_major || *call.requested_major == 9) && *binding &&
                       !(*binding)->instance && (*binding)->major == 9 &&
                       rhino9_build_needs_plugin(places.registry, 9);
  if (restore) {
    auto restored = run.restore_into_background();
    VELMORA_TRY(restored);
    // The new binding is stored before the locks are released. In the opposite order, another
    // holder of the lock could find a binding that still points to the standalone copy.
    VELMORA_TRY(write_kernel_binding(workspace, restored->binding));
    restored->held.clear();
    // The restore has already fetched a fresh context, which is the answer to this call. Any other
    // tool goes on with the new binding.
    if (call.tool == "context") return std::move(restored->result);
    *binding = restored->binding;
  }
  if (call.tool == "context") return run.context(*binding, line);
  if (!*binding) return core::fail(std::string("请先连接 Rhino 后台任务"));
  const KernelBinding& bound = **binding;

  std::filesystem::path folder = workspace;
  // These tools read working.3dm or the exported files directly, so the plug-in's own folder must
  // be known. For `inspect` and `build` the instance finds its document by itself, and the
  // workspace path is not used.
  if (bound.instance && (call.tool == "export" || call.tool == "revision" || call.tool == "preview")) {
    auto native = run.native_folder(bound);
    VELMORA_TRY(native);
    folder = std::move(*native);
  }
  const std::string kernel = bound.instance ? "plugin" : "standalone";
  if (call.tool == "revision") {
    // Answered from the file on disk; the kernel is not asked to run this tool.
    auto revision = read_working_file_version(folder / "working.3dm", kernel, bound.major);
    VELMORA_TRY(revision);
    return core::Json{{"headlessRevision", *revision}};
  }
  // Previews and draft exports show the document at one moment, so the file version is read before
  // and after the run, and the result carries the version it belongs to.
  const bool draft = call.tool == "preview" || (call.tool == "export" && is_true(call.arguments, "draft"));
  core::Result<core::Json> result = core::fail(std::string());
  if (draft) {
    auto before = read_working_file_version(folder / "working.3dm", kernel, bound.major);
    VELMORA_TRY(before);
    result = run.route(bound, call.tool, call.arguments, folder);
    VELMORA_TRY(result);
    auto after = read_working_file_version(folder / "working.3dm", kernel, bound.major);
    // A changed or no longer readable file discards the images, because they could not be assigned
    // to one version.
    if (!after || *after != *before) {
      return core::fail(std::string("后台 Rhino 工作件在取景期间已变化，请重新获取四视图。"));
    }
    if (!result->is_object()) return core::fail(std::string("后台 Rhino 工作件回执无效。"));
    (*result)["headlessRevision"] = *before;
  } else {
    const auto* operation = core::json_find(call.arguments, "operation");
    // A kernel with its own guard gets the removal directly. For the others, the object list is
    // fetched and checked here first; the process-wide lock keeps other tool calls from changing
    // the model between the check and the removal.
    if (call.tool == "build" && operation && *operation == "remove" && is_true(call.arguments, "requireRemainingPart") &&
        !bound.guarded_remove) {
      auto inspected = run.route(bound, "inspect", core::Json::object(), folder);
      VELMORA_TRY(inspected);
      VELMORA_TRY(check_guarded_removal(call.arguments, *inspected));
    }
    result = run.route(bound, call.tool, call.arguments, folder);
    VELMORA_TRY(result);
  }
  if (call.tool == "export") {
    const auto* readback = result->is_object() ? core::json_find(*result, "readback") : nullptr;
    // Applies to draft exports as well: a file that was not read back successfully is neither
    // stored nor returned.
    if (!readback || !is_true(*readback, "verified")) return core::fail(std::string("Rhino 文件未通过 3DM 重读校验。"));
    const auto target = places.output_chat_root / call.conversation_id / "rhino" / call.workspace_id;
    // When the kernel already works in the output folder, the files are in place and the receipt
    // keeps its paths. Otherwise they are copied and the returned receipt names the copies.
    if (!storage::same_path(target, folder)) {
      // The preview may be missing only when the kernel says it is.
      return store_rhino_export(*result, folder, target, !is_true(*result, "previewUnavailable"), places.random);
    }
  }
  return result;
}

}  // namespace velmora::rhino
