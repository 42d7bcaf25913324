/*
 * Finds pictures for a query and returns up to the wanted number of them as stored files. Without
 * source pages the candidates come from a Wikimedia Commons search; with them, each page is
 * fetched and its markup is read for picture addresses. Either way the result is an ordered
 * candidate list, which is downloaded one by one until enough distinct files exist. A page or
 * picture that fails is passed over, and the last such error is reported only when nothing was
 * stored. A failed Commons search ends the call at once.
 */
#include "agent/reference_images.hpp"

#include <array>
#include <charconv>
#include <compare>
#include <set>

#include "agent/reference_download.hpp"
#include "core/json/parse.hpp"
#include "core/percent.hpp"
#include "core/text.hpp"
#include "shell/app_handle.hpp"
#include "shell/app_data_dir.hpp"
#include "storage/web_cache_dir.hpp"
#include "web/html_document.hpp"
#include "web/page_url.hpp"
#include "web_search/web_search_environment.hpp"
#include "platform/process_tree.hpp"

namespace velmora::agent {
namespace {

constexpr std::string_view kPageAccept = "text/html,application/xhtml+xml";
constexpr std::string_view kCommonsAccept = "application/json";
constexpr std::array<std::string_view, 4> kCommonsImageTypes = {"image/jpeg", "image/webp", "image/png", "image/gif"};

// The page rules in the order they are taken: selectors with descendant
// steps ("main picture source[srcset]") and the attribute they read.
struct PageImageRule {
  std::string_view selector;
  std::string_view attribute;
};
// Rule texts are split at every comma and at white space before they are parsed, so neither may
// occur inside an attribute value here.
constexpr std::array<PageImageRule, 5> kPageImageRules = {{
    {"meta[property='og:image'],meta[name='twitter:image']", "content"},
    {"main picture source[srcset],article picture source[srcset],main img[srcset],article img[srcset]", "srcset"},
    {"img[data-srcset],source[data-srcset]", "data-srcset"},
    {"img[data-src]", "data-src"},
    {"main img[src],article img[src],picture img[src],img[itemprop='image']", "src"},
}};

std::vector<std::string_view> split_unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  text = core::trim_unicode_start(text);
  while (!text.empty()) {
    std::size_t end = 0;
    while (end < text.size() && core::trim_unicode_start(text.substr(end)).size() == text.size() - end) ++end;
    words.push_back(text.substr(0, end));
    text = core::trim_unicode_start(text.substr(end));
  }
  return words;
}

// Empty pieces are kept: "a,,b" gives three and an empty text gives one, so the result is never
// empty.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

float source_set_descriptor(std::string_view text) {
  while (text.ends_with('w') || text.ends_with('x')) text.remove_suffix(1);
  // "800w" gives 800 and "1.5x" gives 1.5. Anything that is not a number to its last character
  // counts as 1, the value of an address without a descriptor.
  float value = 1.0F;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return 1.0F;
  return value;
}

// One comma-separated alternative of a rule: its element step and the
// ancestor tags before it, outermost first.
struct DescendantSelector {
  std::vector<web::CompoundSelector> element;
  std::vector<std::string_view> ancestors;
};

std::vector<DescendantSelector> parse_rule(std::string_view rule) {
  std::vector<DescendantSelector> alternatives;
  for (std::string_view text : split_at(rule, ',')) {
    auto steps = split_unicode_words(text);
    DescendantSelector selector;
    // For "main picture source[srcset]" the last step becomes the element, and main and picture
    // the ancestors. A last step that does not parse leaves an empty list, which matches_rule
    // skips. Each alternative must hold at least one word, since back() needs one.
    selector.element = web::parse_selector(steps.back()).value_or(std::vector<web::CompoundSelector>{});
    selector.ancestors.assign(steps.begin(), steps.end() - 1);
    alternatives.push_back(std::move(selector));
  }
  return alternatives;
}

// Descendant steps of plain tag names: the nearest match of each step,
// innermost first, is always the best choice.
bool matches_rule(const GumboNode* node, const std::vector<DescendantSelector>& alternatives) {
  for (const auto& selector : alternatives) {
    if (selector.element.empty() || !web::matches(node, selector.element)) continue;
    const GumboNode* ancestor = node->parent;
    // Climbs from the parent and takes the innermost step first. For a source in a picture in a
    // div in main, picture is met, div is passed over and main is met, so all steps are used up. A
    // selector without ancestors matches at once.
    auto step = selector.ancestors.rbegin();
    for (; ancestor && step != selector.ancestors.rend(); ancestor = ancestor->parent)
      if (web::tag_name(ancestor) == *step) ++step;
    if (step == selector.ancestors.rend()) return true;
  }
  return false;
}

// On true, `info` points into `entry`, and its url and descriptionurl are known to be strings,
// which the caller relies on when it reads them. On false `info` must not be used. Only the first
// imageinfo element is looked at.
bool is_commons_image(const core::Json& entry, const core::Json*& info) {
  if (!entry.is_object()) return false;
  const core::Json* list = core::json_find(entry, "imageinfo");
  if (!list || !list->is_array() || list->empty()) return false;
  info = &list->front();
  if (!info->is_object()) return false;
  const core::Json* mime = core::json_find(*info, "mime");
  if (!mime || !mime->is_string() || std::ranges::find(kCommonsImageTypes, mime->get<std::string>()) == kCommonsImageTypes.end())
    return false;
  const core::Json* url = core::json_find(*info, "url");
  const core::Json* page = core::json_find(*info, "descriptionurl");
  return url && url->is_string() && page && page->is_string();
}

core::Result<std::vector<ReferenceImageCandidate>> commons_candidates(const web_search::WebSearchEnvironment& environment,
                                                                      std::string_view keyword, std::uint64_t count) {
  // Asks for twice the wanted number, up to a cap, because hits can still drop out by type, by a
  // failed download or as duplicates. A count of 3 asks for 6 if the cap allows. iiprop names the
  // members that is_commons_image checks.
  const std::string query = core::form_urlencode({{"action", "query"},
                                                  {"format", "json"},
                                                  {"formatversion", "2"},
                                                  {"generator", "search"},
                                                  {"gsrnamespace", "6"},
                                                  {"gsrsearch", std::string(keyword)},
                                                  {"gsrlimit", std::to_string(std::min(count * 2, kMaxCommonsResults))},
                                                  {"prop", "imageinfo"},
                                                  {"iiprop", "url|mime"}});
  auto address = core::parse_url("https://" + environment.wikimedia.commons + "/w/api.php?" + query);
  if (!address) return core::fail("无效的 Wikimedia 地址");
  auto response = web_search::resolve_wikimedia_url(environment.guard, environment.wikimedia, *address, kCommonsAccept,
                                                    kCommonsAnswerLimit);
  VELMORA_TRY(response);
  auto body = check_reference_image_source(*response, kCommonsAnswerLimit);
  VELMORA_TRY(body);
  auto answer = core::parse_json(*body);
  if (!answer) return core::fail("图库返回了无效响应");
  // The API can answer an error with a 2xx status, so the body has to be checked as well.
  if (answer->is_object() && answer->contains("error")) return core::fail("图库检索失败，请稍后重试");

  std::vector<ReferenceImageCandidate> candidates;
  // A missing query or pages member, or one of the wrong type, counts as no hits and not as a
  // failure; the caller then ends with its own text for finding nothing.
  const core::Json* query_member = answer->is_object() ? core::json_find(*answer, "query") : nullptr;
  const core::Json* pages = query_member && query_member->is_object() ? core::json_find(*query_member, "pages") : nullptr;
  if (!pages || !pages->is_array()) return candidates;
  for (const core::Json& entry : *pages) {
    const core::Json* info = nullptr;
    if (!is_commons_image(entry, info)) continue;
    const core::Json* title = core::json_find(entry, "title");
    std::string_view name = title && title->is_string() ? title->get_ref<const std::string&>() : keyword;
    while (name.starts_with("File:")) name.remove_prefix(5);
    candidates.push_back({std::string(name), (*info)["url"].get<std::string>(),
                          (*info)["descriptionurl"].get<std::string>()});
  }
  return candidates;
}

// The pages' own lists merged in passes: every page's first pick comes
// before any page's second.
std::vector<ReferenceImageCandidate> interleave(std::vector<std::vector<ReferenceImageCandidate>> lists) {
  std::vector<ReferenceImageCandidate> merged;
  // Lists of a1 a2 a3 and b1 merge to a1 b1 a2 a3. The first pass that adds nothing is past the
  // end of the longest list, and so ends the loop.
  for (std::size_t pass = 0;; ++pass) {
    bool added = false;
    for (auto& list : lists)
      if (pass < list.size()) {
        merged.push_back(std::move(list[pass]));
        added = true;
      }
    if (!added) return merged;
  }
}

}  // namespace

std::string pick_source_set_address(std::string_view srcset) {
  std::string best;
  std::optional<float> best_value;
  for (std::string_view piece : split_at(srcset, ',')) {
    auto words = split_unicode_words(piece);
    if (words.empty()) continue;
    const float value = words.size() > 1 ? source_set_descriptor(words[1]) : 1.0F;
    // The largest descriptor wins and a tie goes to the later entry: "a.jpg 1x, b.jpg 2x, c.jpg
    // 2x" gives c.jpg. strong_order also gives a place to NaN, which from_chars accepts and a
    // plain comparison could not order.
    if (!best_value || std::strong_order(value, *best_value) >= 0) {
      best = std::string(words[0]);
      best_value = value;
    }
  }
  return best;
}

std::vector<ReferenceImageCandidate> page_reference_candidates(std::string_view html, const core::Url& page_url,
                                                               std::size_t cap) {
  auto parsed = web::HtmlDocument::parse(core::utf8_lossy(html));
  if (!parsed) return {};
  const web::HtmlDocument& document = *parsed;
  const GumboNode* title_node = document.select_first("title");
  const std::string page_title = title_node ? document.raw_text(title_node) : std::string();
  const std::string page_text = page_url.href();
  const auto elements = document.select("*");
  std::vector<ReferenceImageCandidate> candidates;
  std::set<std::string> seen;
  // Rules form the outer loop, so a picture found by an earlier rule precedes those of later rules
  // wherever it stands in the page, and the cap is used up by the earlier rules first.
  for (const auto& rule : kPageImageRules) {
    const auto alternatives = parse_rule(rule.selector);
    for (const GumboNode* element : elements) {
      if (candidates.size() >= cap) return candidates;
      if (!matches_rule(element, alternatives)) continue;
      auto value = web::attribute(element, rule.attribute);
      if (!value) continue;
      const std::string address =
          rule.attribute.ends_with("srcset") ? pick_source_set_address(*value) : std::string(*value);
      auto resolved = web::validate_public_page_url(address, &page_url);
      if (!resolved) continue;
      std::string image_url = resolved->href();
      // Compares resolved addresses, so a picture named by og:image and again by an img is kept
      // once, in its earlier place.
      if (!seen.insert(image_url).second) continue;
      auto alt = web::attribute(element, "alt");
      const std::string_view title = core::trim_unicode(alt && !alt->empty() ? *alt : std::string_view(page_title));
      candidates.push_back({std::string(core::take_scalars(title, kMaxPageCandidateTitleScalars)), std::move(image_url),
                            page_text});
    }
  }
  return candidates;
}

core::Result<std::vector<ChatReferenceImage>> collect_reference_images(
    const web_search::WebSearchEnvironment& environment, const std::filesystem::path& folder,
    const platform::KeptFromChildren& kept, std::string_view query, std::uint64_t count,
    const std::vector<std::string>& source_urls, core::Random& random) {
  const std::string_view keyword = core::trim_unicode(query);
  // The length is measured on the query as given, with its outer white space, while the emptiness
  // test uses the trimmed one. No request is made before these checks pass.
  if (keyword.empty() || core::count_scalars(query) > kMaxReferenceQueryScalars || count < 1 ||
      count > kMaxReferenceImageCount || source_urls.size() > kMaxReferenceSourcePages)
    return core::fail(std::string(kReferenceValidationText));

  std::string last_failure(kNoReferenceImageText);
  std::vector<ReferenceImageCandidate> candidates;
  if (source_urls.empty()) {
    auto found = commons_candidates(environment, keyword, count);
    VELMORA_TRY(found);
    candidates = std::move(*found);
  } else {
    const std::size_t cap = std::min<std::size_t>(count + kExtraCandidatesPerPage, kMaxCandidatesPerPage);
    std::vector<std::vector<ReferenceImageCandidate>> lists;
    for (const std::string& source : source_urls) {
      // The lambda gives VELMORA_TRY a function of its own to return from, so one bad page yields
      // an error value here and does not end the whole call.
      auto page = [&]() -> core::Result<std::vector<ReferenceImageCandidate>> {
        auto address = web::validate_public_page_url(source);
        VELMORA_TRY(address);
        auto response = fetch_with_redirects(environment.guard, source, kPageAccept, kSourcePageLimit);
        VELMORA_TRY(response);
        auto body = check_reference_image_source(*response, kSourcePageLimit);
        VELMORA_TRY(body);
        return page_reference_candidates(*body, response->url, cap);
      }();
      if (page) lists.push_back(std::move(*page));
      else last_failure = std::move(page.error());
    }
    candidates = interleave(std::move(lists));
  }

  std::vector<ChatReferenceImage> images;
  std::set<std::string> tried;
  std::set<std::string> saved;
  for (const auto& candidate : candidates) {
    if (images.size() >= count) break;
    // This set stops a second download of one address; `saved` drops different addresses whose
    // content was the same and so got the same hashed file name. Neither kind of repeat uses up a
    // place in `count`.
    if (!tried.insert(candidate.imageUrl).second) continue;
    auto image = download_reference_image(environment, candidate, folder, kept, random);
    if (!image) {
      last_failure = std::move(image.error());
      continue;
    }
    if (saved.insert(image->path).second) images.push_back(std::move(*image));
  }
  // Only an empty result is a failure; fewer pictures than asked for still succeed.
  if (images.empty()) return core::fail(std::move(last_failure));
  return images;
}

core::Result<std::vector<ChatReferenceImage>> collect_chat_reference_images(const shell::AppHandle& app,
                                                                            const std::string& query,
                                                                            std::uint64_t count,
                                                                            const std::vector<std::string>& source_urls) {
  // The same kept() information is used to find the cache folder and to create files in it, so
  // both steps agree on who chose the folder.
  const std::filesystem::path folder =
      storage::web_image_cache_dir(shell::resolve_app_data_dir(app), app.process_tree().kept()) /
      std::string(kChatReferencesFolder);
  return collect_reference_images(web_search::web_search_environment(app), folder, app.process_tree().kept(), query,
                                  count, source_urls, app.random());
}

}  // namespace velmora::agent
