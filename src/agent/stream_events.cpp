/*
 * Turns the parsed chunks of a model's answer into accumulated text, reasoning and tool calls, and
 * emits an event for each new piece. parse_agent_stream accepts both chunks with "choices" and
 * typed response events, rewrites the latter into the "delta" or "message" form of a choice, and
 * passes everything to accumulate_tool_call_delta, which updates the accumulator and then emits.
 * The caller keeps one accumulator per answer and feeds chunks in arrival order, since fragments
 * are appended and later decisions depend on what has already been collected.
 */
#include "agent/stream_events.hpp"

#include <algorithm>
#include <vector>

#include "core/clock.hpp"
#include "core/json/write.hpp"
#include "core/text.hpp"

namespace velmora::agent {
namespace {

constexpr std::size_t kShapeFieldLimit = 96;
constexpr std::size_t kShapeMemberScan = 48;
constexpr std::size_t kShapeTypeLimit = 24;
constexpr std::size_t kShapeTextScalars = 96;

std::string_view json_type_name(const core::Json& value) {
  switch (value.type()) {
    case core::Json::value_t::null: return "null";
    case core::Json::value_t::boolean: return "boolean";
    case core::Json::value_t::string: return "string";
    case core::Json::value_t::array: return "array";
    case core::Json::value_t::object: return "object";
    // Signed, unsigned and floating-point values share one name, so 1 and 1.5 do not give a field
    // two types.
    default: return "number";
  }
}

std::string shape_text(std::string_view text) { return std::string(core::take_scalars(text, kShapeTextScalars)); }

// Lets callers look up a key without checking the type first. The result points into `value`, and
// a member that is present but null gives a non-null pointer.
const core::Json* member(const core::Json& value, std::string_view key) {
  return value.is_object() ? core::json_find(value, key) : nullptr;
}


// The members of `object` in ascending key order (what "key order" means for the shape).
std::vector<std::pair<std::string, const core::Json*>> sorted_members(const core::Json& object) {
  // Holds pointers to the values, so the result must not outlive `object` or a change to it.
  std::vector<std::pair<std::string, const core::Json*>> members;
  for (const auto& item : object.items()) members.emplace_back(item.key(), &item.value());
  std::ranges::sort(members, {}, &std::pair<std::string, const core::Json*>::first);
  return members;
}

void record_fields(const core::Json& object, std::set<std::string>& into) {
  std::size_t seen = 0;
  for (const auto& [key, value] : sorted_members(object)) {
    // Sorting first makes the cut repeatable: the same 48 members are looked at whatever order the
    // sender used. Entries already in the set still use up the scan count.
    if (seen++ >= kShapeMemberScan || into.size() >= kShapeFieldLimit) break;
    // A name seen with two types yields two entries, such as "content:null" and "content:string".
    into.insert(shape_text(key) + ":" + std::string(json_type_name(*value)));
  }
}

void add_limited(std::set<std::string>& into, std::string_view text) {
  if (into.size() < kShapeTypeLimit) into.insert(shape_text(text));
}

// Records the structure of an answer, not its text: field names with JSON types, type labels, and
// counts. It runs for every chunk on the same shape, so the sets grow, the flag stays set and each
// count keeps its largest value.
void record_shape(const core::Json& value, const core::Json& root, ChatResponseShape& shape) {
  record_fields(value, shape.topLevelFields);
  if (const std::string* type = core::json_find_string(value, "type")) add_limited(shape.eventTypes, *type);
  if (const core::Json* response = member(value, "response"); response != nullptr && response->is_object()) {
    record_fields(*response, shape.responseFields);
  }
  if (member(root, "output_text") != nullptr) shape.hasOutputText = true;
  if (const core::Json* choices = member(value, "choices"); choices != nullptr && choices->is_array()) {
    shape.choicesCount = std::max<std::uint64_t>(shape.choicesCount, choices->size());
    for (const core::Json& choice : *choices) {
      if (!choice.is_object()) continue;
      const core::Json* body = member(choice, "message");
      if (body == nullptr) body = member(choice, "delta");
      if (const core::Json* content = body != nullptr ? member(*body, "content") : nullptr) {
        shape.messageContentTypes.insert(std::string(json_type_name(*content)));
      }
    }
  }
  if (const core::Json* output = member(root, "output"); output != nullptr && output->is_array()) {
    shape.outputCount = std::max<std::uint64_t>(shape.outputCount, output->size());
    for (const core::Json& item : *output) {
      if (!item.is_object()) continue;
      if (const std::string* type = core::json_find_string(item, "type")) add_limited(shape.outputItemTypes, *type);
      if (const core::Json* content = member(item, "content"); content != nullptr && content->is_array()) {
        // Keeps the largest single item, not the sum: items with 2 and 3 parts give 3.
        shape.outputContentCount = std::max<std::uint64_t>(shape.outputContentCount, content->size());
      }
    }
  }
}

core::Json member_or_null(const core::Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    // The first key present decides, even if its value is null: {"delta":null,"text":"x"} gives
    // null.
    if (const core::Json* found = member(value, key)) return *found;
  }
  return nullptr;
}

// A non-negative integer member, else 0.
std::uint64_t index_member(const core::Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const core::Json* found = member(value, key)) {
      // A present but unusable value ends the search: with output_index -1 and index 2 the result
      // is 0.
      return found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
    }
  }
  return 0;
}

// Builds a chunk in the form a choice has, so that response events share the accumulation code.
// Null arguments may be passed for missing parts; the accumulator takes only an object or a string
// there.
core::Json tool_call_chunk(std::string_view carrier, std::uint64_t index, core::Json id, core::Json name,
                           core::Json arguments) {
  core::Json call = {{"index", index}, {"id", std::move(id)},
                     {"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
  return {{std::string(carrier), {{"tool_calls", core::Json::array({std::move(call)})}}}};
}

}  // namespace

// The outcome of the emit is dropped on purpose, so a failed delivery does not interrupt the
// accumulation.
void emit_agent_stream(const shell::AppHandle& app, core::Json payload) {
  (void)app.emit(kAgentStreamEvent, std::move(payload));
}

// Sorts the outermost members only; nested objects keep the order they were built in. Other values
// are returned as they are.
core::Json keys_ascending(const core::Json& object) {
  if (!object.is_object()) return object;
  core::Json sorted = core::Json::object();
  for (const auto& [key, value] : sorted_members(object)) sorted[key] = *value;
  return sorted;
}

core::Json timed_stream_payload(const shell::AppHandle& app, std::string_view request_id, std::string_view kind,
                                core::Json extra) {
  // These three are set last and overwrite members of the same name in `extra`.
  extra["requestId"] = request_id;
  extra["kind"] = kind;
  extra["timestamp"] = core::stored_unix_millis(app.clock());
  return keys_ascending(extra);
}

// Flattens nested content into plain text. Arrays are joined without a separator, and an object
// gives the first listed key whose text is not empty:
// [{"text":"a"},{"text":"","content":["b","c"]}] gives "abc". Numbers, booleans and null give
// nothing.
std::string value_text(const core::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) {
    std::string joined;
    for (const core::Json& element : value) joined += value_text(element);
    return joined;
  }
  if (value.is_object()) {
    for (std::string_view key :
         {"text", "content", "output_text", "value", "refusal", "summary", "reasoning_text", "delta"}) {
      if (const core::Json* found = core::json_find(value, key)) {
        std::string text = value_text(*found);
        if (!text.empty()) return text;
      }
    }
  }
  return {};
}

std::string message_content_text(const core::Json& message) {
  const core::Json* content = member(message, "content");
  if (content == nullptr) return {};
  if (!content->is_array()) return value_text(*content);
  std::string joined;
  for (const core::Json& element : *content) {
    if (element.is_object()) {
      // Here the presence of "text" decides, even when it is empty, unlike in value_text:
      // {"text":"","refusal":"no"} gives nothing. An element with neither key falls back to the
      // full key list.
      const core::Json* text = member(element, "text");
      if (text == nullptr) text = member(element, "content");
      joined += value_text(text != nullptr ? *text : element);
    } else {
      joined += value_text(element);
    }
  }
  return joined;
}

void accumulate_tool_call_delta(const core::Json& chunk, AgentStreamAccumulator& accumulator,
                                const shell::AppHandle& app, std::string_view request_id) {
  const core::Json* body = member(chunk, "delta");
  if (body == nullptr) body = member(chunk, "message");
  // A "delta" that is present but null stops here; "message" is tried only when "delta" is absent.
  if (body == nullptr || !body->is_object()) return;

  std::string content;
  if (const core::Json* found = member(*body, "content")) content = value_text(*found);
  accumulator.content += content;

  std::string reasoning;
  // Takes the first key that yields text, so a chunk repeating its reasoning under two names is
  // counted once.
  for (std::string_view key : {"reasoning_content", "reasoning_summary", "reasoning_text", "reasoning"}) {
    if (const core::Json* found = member(*body, key)) {
      reasoning = value_text(*found);
      if (!reasoning.empty()) break;
    }
  }
  accumulator.reasoning += reasoning;

  std::vector<core::Json> tool_deltas;
  if (const core::Json* calls = member(*body, "tool_calls"); calls != nullptr && calls->is_array()) {
    std::uint64_t position = 0;
    for (const core::Json& element : *calls) {
      const core::Json* explicit_index = member(element, "index");
      // Calls without a usable index go by their place in the array, which counts every element.
      // The index ties fragments from successive chunks to the same entry.
      const std::uint64_t index =
          explicit_index != nullptr && explicit_index->is_number_unsigned() ? explicit_index->get<std::uint64_t>()
                                                                            : position;
      ++position;
      ToolCallAccumulator& entry = accumulator.toolCalls[index];
      std::string arguments_piece;
      if (const std::string* id = core::json_find_string(element, "id")) entry.id += *id;
      if (const core::Json* function = member(element, "function"); function != nullptr && function->is_object()) {
        if (const std::string* name = core::json_find_string(*function, "name")) entry.name += *name;
        if (const core::Json* arguments = member(*function, "arguments")) {
          if (arguments->is_object()) {
            arguments_piece = core::write_json(*arguments, core::JsonStyle::Compact, core::KeyOrder::Ascending);
            // An object is a complete set of arguments and replaces what was collected, while
            // strings are fragments to append: "{\"a\":" followed by "1}" becomes {"a":1}.
            entry.arguments = arguments_piece;
          } else if (arguments->is_string()) {
            arguments_piece = arguments->get<std::string>();
            entry.arguments += arguments_piece;
          }
        }
      }
      // The event carries only the new piece of arguments, but the id and name as collected so
      // far. The keys are listed in ascending order because keys_ascending does not reach this
      // nested object.
      tool_deltas.push_back(
          {{"argumentsDelta", arguments_piece}, {"id", entry.id}, {"index", index}, {"name", entry.name}});
    }
  }

  // Emitting starts once the whole chunk is in the accumulator, in the fixed order content,
  // reasoning, tool calls. Empty text emits nothing, whereas a tool call entry emits even without
  // new arguments.
  if (!content.empty()) emit_agent_stream(app, timed_stream_payload(app, request_id, "content_delta", {{"delta", content}}));
  if (!reasoning.empty()) {
    emit_agent_stream(app, timed_stream_payload(app, request_id, "reasoning_delta", {{"delta", reasoning}}));
  }
  for (core::Json& delta : tool_deltas) {
    emit_agent_stream(app, timed_stream_payload(app, request_id, "tool_call_delta", {{"toolCall", std::move(delta)}}));
  }
}

void parse_agent_stream(const core::Json& value, AgentStreamAccumulator& accumulator, const shell::AppHandle& app,
                        std::string_view request_id) {
  if (!value.is_object()) return;
  const core::Json* response = member(value, "response");
  // Response events wrap the answer in "response", while plain answers are their own root. A null
  // "response" makes a null root: lookups on it find nothing, but "choices" is still read from the
  // outer value.
  const core::Json& root = response != nullptr ? *response : value;
  record_shape(value, root, accumulator.shape);

  const core::Json* usage = member(value, "usage");
  if (usage == nullptr || !usage->is_object()) {
    usage = response != nullptr && response->is_object() ? member(*response, "usage") : nullptr;
    if (usage != nullptr && !usage->is_object()) usage = nullptr;
  }
  if (usage != nullptr) {
    // A later usage object replaces the earlier one; the numbers are not added up.
    accumulator.usage = *usage;
    emit_agent_stream(app, timed_stream_payload(app, request_id, "usage", {{"usage", *usage}}));
  }

  const auto feed = [&](const core::Json& chunk) { accumulate_tool_call_delta(chunk, accumulator, app, request_id); };
  const std::string* type = core::json_find_string(value, "type");
  bool handled_event = false;
  if (type != nullptr) {
    if (*type == "response.output_text.delta" || *type == "response.output_text.done") {
      feed({{"delta", {{"content", member_or_null(value, {"delta", "text"})}}}});
      handled_event = true;
    } else if (*type == "response.reasoning.delta" || *type == "response.reasoning_text.delta" ||
               *type == "response.reasoning_summary_text.delta") {
      feed({{"delta", {{"reasoning_content", member_or_null(value, {"delta"})}}}});
      handled_event = true;
    } else if (*type == "response.function_call_arguments.delta") {
      feed(tool_call_chunk("delta", index_member(value, {"output_index", "index"}),
                           member_or_null(value, {"call_id", "item_id"}), member_or_null(value, {"name"}),
                           member_or_null(value, {"delta"})));
      handled_event = true;
    }
  }

  // A typed delta already delivered its text, so the full-answer fields are read only for other
  // chunks.
  if (!handled_event) {
    bool supplied = false;
    if (const core::Json* output_text = member(root, "output_text")) {
      std::string text = value_text(*output_text);
      if (!text.empty()) {
        feed({{"message", {{"content", text}}}});
        supplied = true;
      }
    }
    if (const core::Json* output = member(root, "output"); output != nullptr && output->is_array()) {
      // Full message text is used only if none has arrived. After the deltas "Hel" and "lo", a
      // closing event that repeats "Hello" in its output adds nothing.
      if (!supplied && accumulator.content.empty()) {
        std::string joined;
        bool found_message = false;
        for (const core::Json& item : *output) {
          const std::string* item_type = core::json_find_string(item, "type");
          if (item_type == nullptr || *item_type != "message") continue;
          found_message = true;
          joined += message_content_text(item);
        }
        if (found_message && !joined.empty()) feed({{"message", {{"content", joined}}}});
      }
      std::uint64_t position = 0;
      for (const core::Json& item : *output) {
        // Advances before any item is skipped, so the index is the place in the whole output: a
        // call after one reasoning item gets index 1.
        const std::uint64_t here = position++;
        const std::string* item_type = core::json_find_string(item, "type");
        if (item_type == nullptr) continue;
        if (*item_type == "reasoning") {
          const core::Json* summary = member(item, "summary");
          if (summary == nullptr) summary = member(item, "content");
          std::string text = summary != nullptr ? value_text(*summary) : std::string();
          if (!text.empty()) feed({{"message", {{"reasoning_summary", text}}}});
        } else if (*item_type == "function_call") {
          feed(tool_call_chunk("message", here, member_or_null(item, {"call_id", "id"}), member_or_null(item, {"name"}),
                               member_or_null(item, {"arguments"})));
        }
      }
    }
  }

  if (const core::Json* choices = member(value, "choices"); choices != nullptr && choices->is_array() && !choices->empty()) {
    // Only the first choice is followed; further ones affect the recorded shape alone.
    const core::Json& first = choices->front();
    feed(first);
    if (const std::string* reason = core::json_find_string(first, "finish_reason")) accumulator.finishReason = *reason;
  }

  if (!root.is_object()) return;
  // Reasons at the root are read last and so override the one from the choice. The first key
  // present settles it, even without a string: a null finish_reason keeps the earlier value and
  // hides the status.
  if (const core::Json* reason = member(root, "finish_reason")) {
    if (reason->is_string()) accumulator.finishReason = reason->get<std::string>();
    return;
  }
  if (const core::Json* details = member(root, "incomplete_details"); details != nullptr && details->is_object()) {
    // The specific reason goes before the general status: status "incomplete" with the reason
    // "max_output_tokens" stores "max_output_tokens".
    if (const core::Json* reason = member(*details, "reason")) {
      if (reason->is_string()) accumulator.finishReason = reason->get<std::string>();
      return;
    }
  }
  // A status from an early event is only provisional, since a later chunk can overwrite it.
  if (const std::string* status = core::json_find_string(root, "status")) accumulator.finishReason = *status;
}

}  // namespace velmora::agent
