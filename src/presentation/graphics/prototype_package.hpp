#pragma once
// Interactive prototypes designed in a chat, exported as a `.sketch` package:
// the prototype document (screens, nodes, interactions) is checked and
// summarised, the Sketch export of the same design is checked and written as
// a ZIP archive in the Sketch file layout among the conversation's files.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/json/record_table.hpp"
#include "core/result.hpp"
#include "presentation/graphics/generated_file.hpp"
#include "shell/app_handle.hpp"

namespace velmora::presentation::graphics {

inline constexpr std::size_t kMaxPrototypeJsonBytes = 2'000'000;
inline constexpr std::size_t kMaxSketchJsonBytes = 12'000'000;
inline constexpr std::size_t kMaxPrototypeScreens = 24;
inline constexpr std::size_t kMaxPrototypeNodes = 2000;
inline constexpr std::size_t kMaxPrototypeInteractions = 2000;
inline constexpr std::string_view kPrototypeFallbackName = "交互原型";

struct PrototypeRequest {
  std::string conversation_id;
  std::string prototype_json;
  std::string sketch_json;
};

// What the answer tells of the prototype document.
struct PrototypeSummary {
  core::Json id;
  core::Json name;  // as the document holds it, untrimmed
  std::size_t screens = 0;
  std::size_t nodes = 0;
  std::size_t interactions = 0;
};

// The prototype document's checks, in order; the first failing one's message.
core::Result<PrototypeSummary> check_prototype_document(std::string_view prototype_json);

// Every check, then the package: {"files":[entry],"prototype":{...},"warnings":[...]}.
// Nothing is written before every check has passed.
core::Result<core::Json> build_prototype_package(const GeneratedFileEnv& env, const PrototypeRequest& request);

// chat_create_prototype as bound: the work on the blocking pool.
core::Result<core::Json> chat_create_prototype(const shell::AppHandle& app, const PrototypeRequest& request);

}  // namespace velmora::presentation::graphics

template <>
struct velmora::core::JsonRecord<velmora::presentation::graphics::PrototypeRequest> {
  using Request = velmora::presentation::graphics::PrototypeRequest;
  static constexpr std::string_view name = "PrototypeRequest";
  static constexpr auto fields = std::tuple{core::field("conversationId", &Request::conversation_id),
                                            core::field("prototypeJson", &Request::prototype_json),
                                            core::field("sketchJson", &Request::sketch_json)};
};
