/*
 * Checks the layout script's JSON text against the expected address and turns its `structure` part
 * into the text the caller receives.
 */
#include "workbench/page_structure.hpp"

#include "core/json/json.hpp"
#include "core/json/parse.hpp"
#include "core/json/write.hpp"
#include "core/url.hpp"
#include "workbench/browser_url.hpp"

namespace velmora::workbench {

core::Result<std::string> finish_page_structure(std::string_view result_json, std::string_view expected_url) {
  // The limit applies to the raw text before parsing; exactly 65536 bytes still pass.
  if (result_json.size() > kMaxPageStructureBytes) return core::fail(std::string("页面结构超出读取上限"));
  auto value = core::parse_json(result_json);
  VELMORA_TRY(value);
  const auto* url_text = value->is_object() ? core::json_find(*value, "url") : nullptr;
  if (!url_text || !url_text->is_string()) return core::fail(std::string(kPageChangedText));
  auto url = core::parse_url(url_text->get_ref<const std::string&>());
  if (!url || url->href() != expected_url) return core::fail(std::string(kPageChangedText));
  const auto* found = core::json_find(*value, "structure");
  // A copy, because `origin` is added to it below. A missing structure becomes null and fails the
  // next check.
  core::Json structure = found ? *found : core::Json();
  const auto* elements = structure.is_object() ? core::json_find(structure, "elements") : nullptr;
  if (!elements || !elements->is_array() || elements->empty()) {
    return core::fail(std::string("可见区域暂时没有可读取的页面结构"));
  }
  // Replaces any `origin` the page supplied, and leaves out the path and query.
  structure["origin"] = url_origin(*url);
  try {
    return core::write_json(structure, core::JsonStyle::Compact, core::KeyOrder::Ascending);
  } catch (const core::Json::exception& error) {
    // A write failure becomes an ordinary error result, so callers need not catch it.
    return core::fail(std::string(error.what()));
  }
}

}  // namespace velmora::workbench
