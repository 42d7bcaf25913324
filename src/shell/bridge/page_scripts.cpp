/*
 * Splices the scripts into a page by byte offset: one helper finds the offset, the other escapes
 * the scripts, and the page's own bytes are copied unchanged around them.
 */
#include "shell/bridge/page_scripts.hpp"

#include "core/text.hpp"

namespace velmora::shell {
namespace {

// Where the script goes: just after "<head ...>", found without regard to case.
std::size_t insertion_point(std::string_view html) {
  // Lowering ASCII letters keeps the length, so offsets found here hold in html too.
  const std::string lower = core::ascii_lower(html);
  std::size_t at = 0;
  while ((at = lower.find("<head", at)) != std::string::npos) {
    const char next = at + 5 < lower.size() ? lower[at + 5] : '\0';
    // The next character tells <head> from <header>: "<HEAD><p>" gives 6, while "<header>" is
    // passed over.
    if (next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r') {
      const std::size_t close = lower.find('>', at);
      return close == std::string::npos ? 0 : close + 1;
    }
    at += 5;
  }
  return 0;
}

std::string escape_script_end(std::string_view scripts) {
  std::string out;
  out.reserve(scripts.size());
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // A JavaScript string literal reads \/ as /, so its value stays the same.
    if (scripts[i] == '<' && i + 1 < scripts.size() && scripts[i + 1] == '/' &&
        core::starts_with_ignore_ascii_case(scripts.substr(i + 2), "script")) {
      out += "<\\/";
      ++i;
      continue;
    }
    out += scripts[i];
  }
  return out;
}

}  // namespace

std::string inject_page_scripts(std::string_view html, std::string_view scripts) {
  if (scripts.empty()) return std::string(html);
  const std::size_t at = insertion_point(html);
  std::string out;
  out.reserve(html.size() + scripts.size() + 20);
  out.append(html.substr(0, at));
  out += "<script>";
  out += escape_script_end(scripts);
  out += "</script>";
  out.append(html.substr(at));
  return out;
}

}  // namespace velmora::shell
