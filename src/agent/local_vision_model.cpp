/*
 * Drives a local Ollama server over HTTP: it looks for a vision model, starts or installs the
 * server, and pulls the model with progress events. list_ollama_models is the probe the rest
 * builds on: an error means that no usable list came back, while false means that the server
 * answered without the model. When the probe fails, the install and ensure steps launch the server
 * through find_ollama_install, pause and probe again. ensure_ollama_vision_model then streams the
 * download and probes once more before it reports ready. The pauses take the runtime state so that
 * a stopping app can end them.
 */
#include "agent/local_vision_model.hpp"

#include <algorithm>
#include <charconv>

#include "agent/http_status.hpp"
#include "agent/wallet_tasks.hpp"
#include "core/clock.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "platform/captured_run.hpp"
#include "platform/executable_lookup.hpp"
#include "platform/process_spawn.hpp"
#include "platform/program_names.hpp"
#include "platform/system_services.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/file_io.hpp"
#include "platform/process_tree.hpp"

namespace velmora::agent {
namespace {

// The limit covers the whole exchange, not just the connection, so the caller picks it by the
// work: a short listing and a long model download need different ones.
core::Result<net::SharedHttpClient> ollama_client(std::chrono::seconds limit) {
  net::ClientConfig config;
  config.connect_timeout = kOllamaConnectLimit;
  config.total_timeout = limit;
  config.proxy = std::nullopt;  // the local server is always reached directly
  auto client = net::HttpClient::create(std::move(config));
  if (!client) return core::fail("初始化本地 Ollama 客户端失败：" + client.error());
  return std::move(*client);
}

void emit_progress(const shell::AppHandle& app, std::string_view stage, std::string_view message,
                   std::optional<std::string_view> file, std::uint64_t loaded, std::uint64_t total, double progress) {
  core::Json payload = core::Json::object();
  payload["stage"] = stage;
  payload["message"] = message;
  // `file` is sent as null when no model is concerned, so the event has the same six members each
  // time.
  payload["file"] = file ? core::Json(*file) : core::Json(nullptr);
  payload["loaded"] = loaded;
  payload["total"] = total;
  // The percentage is clamped here, so listeners get a value from 0 to 100 whatever a caller
  // computes.
  payload["progress"] = std::clamp(progress, 0.0, 100.0);
  (void)app.emit(kLocalVisionProgressEvent, std::move(payload));
}

std::optional<std::string> environment_value(const shell::AppHandle& app, std::string_view name) {
  const auto lookup = app.services().environment();
  // A missing lookup function counts the same as a variable that is not set.
  return lookup ? lookup(name) : std::nullopt;
}

// Where the installer installs Ollama (the Linux place of winget's per-user
// program folder): the local data folder's `ollama`.
core::Result<std::filesystem::path> ollama_install_folder(const shell::AppHandle& app) {
  auto local = shell::local_data_folder(app);
  VELMORA_TRY(local);
  return *local / platform::kOllamaInstallFolderName;
}

// Starts the server: first found through the search path, then where the
// installer puts it, then at its usual places.
core::Result<void> find_ollama_install(const shell::AppHandle& app) {
  // The candidates are tried in the order they are added, so a program on the search path wins
  // over the installer's copy and the fixed places.
  std::vector<std::filesystem::path> candidates;
  const auto path = environment_value(app, "PATH");
  std::string failures;
  if (auto found = platform::find_executable_in_path(platform::kOllamaExecutable,
                                                      path ? std::optional<std::string_view>(*path) : std::nullopt)) {
    candidates.push_back(*found);
  } else {
    // A miss on the search path is noted like a failed start, so the final message accounts for
    // that attempt too.
    failures = std::string(platform::kOllamaExecutable) + ": No such file or directory (os error 2)";
  }
  // An unknown local data folder just drops this candidate; the fixed places are still tried.
  if (auto installed = ollama_install_folder(app)) candidates.push_back(*installed / "bin" / platform::kOllamaExecutable);
  for (std::string_view place : platform::kOllamaInstallPaths) candidates.emplace_back(place);
  for (const auto& candidate : candidates) {
    auto started = platform::spawn_detached(app.process_tree(), candidate, {"serve"});
    // Success means that the process was launched, not that the server answers yet. For that
    // reason the callers pause and list the models again.
    if (started) return {};
    if (!failures.empty()) failures += "；";
    failures += candidate.string() + ": " + started.error();
  }
  return core::fail(std::string(kOllamaServiceHint) + " 尝试启动失败：" + failures);
}

// Lists the models, and on failure starts the server, waits and lists once more.
core::Result<bool> list_after_start(const shell::AppHandle& app, const AgentRuntimeState& state, std::string_view name,
                                    std::string* first_error = nullptr) {
  auto listed = list_ollama_models(app, name);
  if (listed) return listed;
  // The first error is kept for the caller, because the second attempt returns a result of its own
  // and the message after a download names both.
  if (first_error != nullptr) *first_error = listed.error();
  (void)find_ollama_install(app);
  wallet_pause(app, state, kOllamaStartWait);
  return list_ollama_models(app, name);
}

// A missing, negative, fractional or non-numeric member counts as 0, which the progress code takes
// as size unknown.
std::uint64_t count_member(const core::Json& line, std::string_view key) {
  const core::Json* value = core::json_find(line, key);
  return value != nullptr && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

// Runs the installer to its end, its output read back. It may change only
// its install folder and a temporary folder of its own, removed afterwards
// (what it downloads is not left behind).
core::Result<platform::CapturedRun> run_installer(const shell::AppHandle& app, const std::filesystem::path& installer) {
  auto folder = ollama_install_folder(app);
  VELMORA_TRY(folder);
  const auto temporary = folder->parent_path() / platform::kOllamaInstallTemporaryName;
  // Both folders are created before the installer runs, because they are the ones it is then
  // allowed to write to. A failure here returns before anything is started.
  for (const auto& made : {*folder, temporary}) VELMORA_TRY(storage::create_folders(made, app.process_tree().kept()));
  platform::CapturedRunRequest request;
  request.kind = platform::ChildKind::desktop_helper;
  request.program = installer;
  request.read_output = true;
  request.writable = {*folder, temporary};
  request.environment.emplace_back(platform::kOllamaInstallFolderVariable, folder->string());
  // Three variable names are set to the same folder, so a tool that reads any one of them puts its
  // temporary files there.
  for (const char* name : {"TMPDIR", "TMP", "TEMP"}) request.environment.emplace_back(name, temporary.string());
  auto ran = platform::run_captured(app.process_tree(), request);
  std::error_code ignored;
  // The removal runs whether the installer succeeded, failed or could not be started, and its own
  // error is ignored so that it cannot hide the result of the run.
  std::filesystem::remove_all(temporary, ignored);
  return ran;
}

}  // namespace

std::string vision_model_name(const std::optional<std::string>& model) {
  // A name of nothing but white space counts as no name and gives the default. Otherwise only the
  // ends are trimmed; upper and lower case stay as typed.
  const std::string_view trimmed = model ? core::trim_unicode(*model) : std::string_view();
  return trimmed.empty() ? std::string(kDefaultVisionModel) : std::string(trimmed);
}

std::string normalize_model_name(std::string_view name) {
  std::string normalized = core::ascii_lower(core::trim_unicode(name));
  // A name without a tag means the latest one, so " Demo " becomes "demo:latest" while "demo:7b"
  // keeps its tag. Both sides of a comparison have to pass through here, or "demo" would not match
  // a listed "demo:latest".
  if (normalized.find(':') == std::string::npos) normalized += ":latest";
  return normalized;
}

std::string ollama_base_url(const shell::AppHandle& app) {
  const auto text = environment_value(app, kOllamaPortVariable);
  // The port is worked out again on each call from the environment variable, or from its absence,
  // by platform::ollama_port. Listing and pulling both use this function, so they reach the same
  // server.
  const std::uint16_t port = platform::ollama_port(text ? std::optional<std::string_view>(*text) : std::nullopt);
  return "http://127.0.0.1:" + std::to_string(port);
}

core::Result<bool> list_ollama_models(const shell::AppHandle& app, std::string_view name) {
  auto client = ollama_client(kOllamaListLimit);
  VELMORA_TRY(client);
  net::HttpRequest request;
  request.url = ollama_base_url(app) + "/api/tags";
  auto answer = (*client)->send(std::move(request));
  if (!answer) {
    // A failure that carries a response status means that the server did answer, so the text
    // speaks of a failed read. Without one the service hint is added, since the server may not be
    // running.
    if (answer.error().response_status != 0) return core::fail("读取 Ollama 模型列表失败：" + answer.error().message);
    return core::fail(std::string(kOllamaServiceHint) + " 原因：" + answer.error().message);
  }
  // Invalid bytes are replaced before anything else, because the body is quoted in the failure
  // texts below.
  const std::string body = core::utf8_lossy(answer->body);
  if (answer->status < 200 || answer->status > 299) {
    return core::fail("读取 Ollama 模型列表失败 HTTP " + http_status_text(answer->status) + "：" + body);
  }
  auto parsed = core::parse_json(body);
  if (!parsed) return core::fail("解析 Ollama 模型列表失败：" + parsed.error() + "；原始返回：" + body);
  const core::Json* models = parsed->is_object() ? core::json_find(*parsed, "models") : nullptr;
  if (models == nullptr || !models->is_array()) return core::fail("Ollama 模型列表格式异常：" + core::write_json(*parsed));
  const std::string wanted = normalize_model_name(name);
  for (const core::Json& model : *models) {
    // An entry without a string `name` is skipped and does not spoil the rest of the list.
    const core::Json* model_name = model.is_object() ? core::json_find(model, "name") : nullptr;
    if (model_name != nullptr && model_name->is_string() && normalize_model_name(model_name->get<std::string>()) == wanted) {
      return true;
    }
  }
  return false;
}

core::Result<core::Json> get_local_vision_model_status(const shell::AppHandle& app,
                                                       const std::optional<std::string>& model) {
  const std::string name = vision_model_name(model);
  // Only asks: a server that does not answer gives an error here, and nothing is started or
  // downloaded for it.
  auto found = list_ollama_models(app, name);
  VELMORA_TRY(found);
  core::Json answer = core::Json::object();
  answer["ready"] = *found;
  answer["model"] = name;
  // The value is either 0 or 100; a download under way shows its percentage through the progress
  // events instead.
  answer["progress"] = *found ? 100.0 : 0.0;
  return answer;
}

core::Result<core::Json> install_ollama_silent(const shell::AppHandle& app, const AgentRuntimeState& state) {
  const auto answer = [](bool already_running) {
    core::Json json = core::Json::object();
    json["installed"] = true;
    json["alreadyRunning"] = already_running;
    return json;
  };
  emit_progress(app, "installing", "正在静默安装 Ollama", std::nullopt, 0, 100, 2);
  // Any successful listing proves that the server runs, so whether the default model is in it does
  // not matter here.
  if (list_ollama_models(app, kDefaultVisionModel)) {
    emit_progress(app, "starting", "Ollama 已安装并正在运行", std::nullopt, 100, 100, 100);
    return answer(true);
  }
  // An installed but stopped server is tried before the installer, so a machine that already has
  // the program is not installed again. If it launches but does not answer after the pause, the
  // installation goes ahead.
  if (find_ollama_install(app)) {
    wallet_pause(app, state, kOllamaStartWait);
    if (list_ollama_models(app, kDefaultVisionModel)) {
      emit_progress(app, "starting", "Ollama 已安装并已启动", std::nullopt, 100, 100, 100);
      return answer(false);
    }
  }

  const auto path = environment_value(app, "PATH");
  const auto installer = platform::find_executable_in_path(platform::kOllamaInstaller,
                                                           path ? std::optional<std::string_view>(*path) : std::nullopt);
  const auto cannot_start = [](const std::string& why) {
    return core::fail("无法启动 winget 静默安装 Ollama：" + why + "。请确认系统已安装 winget，或点击“下载页”手动安装。");
  };
  if (!installer) return cannot_start(std::string(platform::kOllamaInstaller) + ": No such file or directory (os error 2)");
  auto ran = run_installer(app, *installer);
  if (!ran) return cannot_start(ran.error());
  if (!ran->status.success()) {
    // The installer's error output is preferred as the reason, then its normal output; with both
    // empty a fixed text is used.
    std::string reason(core::trim_unicode(core::utf8_lossy(ran->errors)));
    if (reason.empty()) reason = std::string(core::trim_unicode(core::utf8_lossy(ran->output)));
    if (reason.empty()) return core::fail("winget 静默安装 Ollama 失败，请打开下载页手动安装。");
    return core::fail("winget 静默安装 Ollama 失败：" + reason);
  }

  emit_progress(app, "starting", "Ollama 已安装，正在启动服务", std::nullopt, 90, 100, 90);
  const auto started = app.clock().now_monotonic();
  std::string last_error;
  // The body runs before the time is checked, so the server is asked at least once. Each failed
  // round launches it again, as an earlier launch may not have lasted. Monotonic time keeps a
  // change of the system clock from stretching or cutting the wait.
  do {
    auto listed = list_ollama_models(app, kDefaultVisionModel);
    if (listed) return answer(false);
    // The latest error replaces the earlier ones, so the message after the wait gives the most
    // recent reason.
    last_error = listed.error();
    (void)find_ollama_install(app);
    if (wallet_pause(app, state, kOllamaServiceRetry)) break;  // the app is stopping
  } while (app.clock().now_monotonic() - started < kOllamaServiceWait);
  return core::fail("Ollama 已安装，但服务暂未启动：" + (last_error.empty() ? std::string(kOllamaServiceHint) : last_error) +
                    "。请稍后重试。");
}

core::Result<core::Json> ensure_ollama_vision_model(const shell::AppHandle& app, const AgentRuntimeState& state,
                                                    const std::optional<std::string>& model) {
  const std::string name = vision_model_name(model);
  const auto ready = [&](std::string_view message) {
    emit_progress(app, "ready", message, name, 100, 100, 100);
    core::Json answer = core::Json::object();
    answer["ready"] = true;
    answer["model"] = name;
    return answer;
  };
  emit_progress(app, "checking", "正在检查本地大模型：" + name, name, 0, 100, 3);
  auto listed = list_ollama_models(app, name);
  // Only an error leads to a launch. A listing that returned false shows a running server, and the
  // code goes straight on to the download.
  if (!listed) {
    emit_progress(app, "starting", "正在尝试启动 Ollama 服务", name, 0, 100, 3);
    (void)find_ollama_install(app);
    wallet_pause(app, state, kOllamaStartWait);
    listed = list_ollama_models(app, name);
    // If the server still does not answer, its second error is returned and no download is
    // attempted.
    VELMORA_TRY(listed);
  }
  if (*listed) return ready("本地大模型已就绪");

  const std::string downloading = "正在下载本地大模型增量包：" + name;
  emit_progress(app, "downloading", downloading, name, 3, 100, 3);
  // A new client is made for the pull because the one used for listing has the limit of a listing.
  auto client = ollama_client(kOllamaPullLimit);
  VELMORA_TRY(client);

  double progress = 3;
  std::string pending;
  std::optional<std::string> stream_failure;
  // Handles one complete line of the pull's answer: it checks the encoding, parses the JSON, turns
  // an `error` member into a failure and otherwise updates and emits the progress. Blank lines are
  // skipped.
  const auto take_line = [&](std::string_view raw) -> core::Result<void> {
    if (!core::is_valid_utf8(raw)) return core::fail("读取本地大模型下载进度失败：stream did not contain valid UTF-8");
    const std::string_view line = core::trim_unicode(raw);
    if (line.empty()) return {};
    auto parsed = core::parse_json(line);
    if (!parsed) return core::fail("解析本地大模型下载进度失败：" + parsed.error() + "；内容：" + std::string(line));
    if (const core::Json* error = parsed->is_object() ? core::json_find(*parsed, "error") : nullptr;
        error != nullptr && error->is_string()) {
      return core::fail("本地大模型下载失败：" + error->get<std::string>());
    }
    const std::uint64_t completed = parsed->is_object() ? count_member(*parsed, "completed") : 0;
    const std::uint64_t total = parsed->is_object() ? count_member(*parsed, "total") : 0;
    const core::Json* status = parsed->is_object() ? core::json_find(*parsed, "status") : nullptr;
    const std::string status_text = status != nullptr && status->is_string() ? status->get<std::string>() : "正在下载";
    if (total > 0) {
      // Once the pull reported success, a later size line keeps the full bar.
      if (progress < 100) progress = std::min(std::max(progress, static_cast<double>(completed) * 100.0 / total), 99.0);
    } else if (status_text.find("success") != std::string::npos) {
      progress = 100;
    } else {
      progress = std::min(progress + 0.4, 12.0);
    }
    // The total sent is at least 100, so a line without sizes is emitted with a total of 100 and
    // not 0.
    emit_progress(app, "downloading", downloading, name, completed, total > 100 ? total : 100, progress);
    return {};
  };

  net::HttpRequest request;
  request.method = "POST";
  request.url = ollama_base_url(app) + "/api/pull";
  request.headers.push_back({"Content-Type", "application/json"});
  core::Json body = core::Json::object();
  body["name"] = name;
  body["stream"] = true;
  request.body = core::write_json(body);
  long status = 0;
  std::string error_body;
  // The status is stored when the head arrives, since the body sink needs it to tell progress
  // lines from an error text. It stays 0 if no head came at all.
  request.on_head = [&status](long code, const net::HttpHeaders&) -> core::Result<void> {
    status = code;
    return {};
  };
  request.body_sink = [&](std::string_view chunk) -> core::Result<void> {
    // The body of a refused request is not a series of progress lines, so it is collected whole
    // for the message below.
    if (status < 200 || status > 299) {
      error_body.append(chunk);
      return {};
    }
    // A chunk can end in the middle of a line or of a character, so the rest waits in `pending`
    // until its line break arrives. Two chunks "ab" and "c\nd" give the line "abc" and leave "d".
    pending.append(chunk);
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      auto taken = take_line(std::string_view(pending).substr(0, end));
      // The line handed to take_line is a view into `pending`, so it may be erased only after that
      // call has returned.
      pending.erase(0, end + 1);
      if (!taken) {
        // The text is kept apart from the error that send returns, so the reason found in the line
        // is the one reported.
        stream_failure = taken.error();
        return taken;
      }
    }
    return {};
  };
  auto answer = (*client)->send(std::move(request));
  // The checks run from the most specific cause to the least: a bad or failing line, no response
  // at all, an HTTP error status, and last a transfer that broke off after a good head.
  if (stream_failure) return core::fail(std::move(*stream_failure));
  if (!answer && status == 0) {
    return core::fail("启动本地大模型下载失败：" + answer.error().message + "。" + std::string(kOllamaServiceHint));
  }
  if (status < 200 || status > 299) {
    return core::fail("本地大模型下载失败 HTTP " + http_status_text(status) + "：" + core::utf8_lossy(error_body));
  }
  if (!answer) return core::fail("读取本地大模型下载进度失败：" + answer.error().message);
  // The last line may come without a line break, in which case the sink has left it here. An error
  // in it still fails the download.
  if (!pending.empty()) {
    auto taken = take_line(pending);
    VELMORA_TRY(taken);
  }

  std::string first_error;
  // The end of the stream is not taken as proof: the model has to show up in the server's list
  // before ready is reported.
  auto installed = list_after_start(app, state, name, &first_error);
  if (!installed) {
    return core::fail(std::string(kOllamaServiceHint) + " 首次连接失败：" + first_error + "；重试失败：" + installed.error());
  }
  if (!*installed) return core::fail("Ollama 下载结束，但没有在模型列表中找到 " + name);
  return ready("本地大模型已下载完成");
}

}  // namespace velmora::agent
