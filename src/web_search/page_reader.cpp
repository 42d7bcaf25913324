/*
 * Turns one search hit into the same hit carrying either an excerpt or a note saying why there is
 * none. A loop validates, scope-checks and fetches the address, redirect by redirect, until a
 * final response arrives. That response must pass checks on its address, status, headers and media
 * type before its body is read, decoded and, if it was truncated, cut back to a complete block.
 * HTML then goes to extract_page_evidence and plain text line by line into an ExcerptPool; both
 * paths meet again in one PageEvidence, from which the hit is filled.
 */
#include "web_search/page_reader.hpp"

#include <algorithm>
#include <memory>

#include "core/control_characters.hpp"
#include "core/text.hpp"
#include "core/text_encoding.hpp"
#include "web_search/excerpts.hpp"
#include "web_search/page_evidence.hpp"
#include "web/page_url.hpp"
#include "web_search/query_profile.hpp"
#include "web_search/response_checks.hpp"
#include "web/unicode_text.hpp"

namespace velmora::web_search {
namespace {

constexpr std::size_t kCharsetProbeBytes = 4096;
// Lines of a plain text page after this many are not offered to the excerpt pool.
constexpr std::size_t kMaxTextLines = 4096;
constexpr std::string_view kPageAccept = "text/html, application/xhtml+xml, text/plain;q=0.8";
// Shared by address validation, scope, transfer and redirect failures, so the note does not tell
// which of them stopped the read.
constexpr std::string_view kFetchFailed = "network_or_public_address_check_failed";

bool has_control_characters(std::string_view text) {
  return std::ranges::any_of(web::scalars_of(text), core::is_non_space_control);
}

bool within_sites(const QueryProfile& profile, const core::Url& url) { return url_in_site_domains(profile.site_domains, url); }

// Clears content and the read flag together, so a hit that came in with earlier content never
// shows it beside a failure note. Title, address and document links stay as they are at the time
// of the call.
WebSearchHit with_note(WebSearchHit hit, std::string note) {
  hit.read = false;
  hit.content.reset();
  hit.read_note = std::move(note);
  return hit;
}

// The end of the last complete block: a closing </p>, </tr>, </li>, </div>
// or </article> for HTML, the last line feed for text.
std::optional<std::size_t> last_complete_block(std::string_view text, bool html) {
  // The line feed itself is left out of the kept part: "a\nb" gives 1, which keeps "a". Text
  // without a line feed has no complete line at all.
  if (!html) {
    auto at = text.rfind('\n');
    if (at == std::string_view::npos) return std::nullopt;
    return at;
  }
  // The search runs on a lower-cased copy so that </P> matches too. Only ASCII letters change, so
  // an offset in the copy is also valid in the text.
  auto lower = core::ascii_lower(text);
  std::optional<std::size_t> cut;
  for (std::string_view tag : {"</p>", "</tr>", "</li>", "</div>", "</article>"}) {
    auto at = lower.rfind(tag);
    // The latest end among the tags wins, and the tag is kept: "<p>a</p><p>b" gives 8, the
    // position just after the first </p>.
    if (at != std::string::npos) cut = std::max(cut.value_or(0), at + tag.size());
  }
  return cut;
}

}  // namespace

// Looks at the first "charset" only and needs the equals sign directly after it. The text must
// already be lower case. For example, text/html; charset="gbk" gives gbk: leading quotes are
// skipped and the closing one ends the value. An empty value is returned as an empty string, not
// as nothing.
std::optional<std::string> charset_from_text(std::string_view text) {
  auto at = text.find("charset");
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + 7);
  if (!rest.starts_with('=')) return std::nullopt;
  rest.remove_prefix(1);
  while (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) rest.remove_prefix(1);
  auto end = rest.find_first_of("\t\n\r \"'/;>");
  return std::string(rest.substr(0, end));
}

std::optional<std::string> decode_page_text(std::string_view body, std::string_view content_type, bool html,
                                            bool truncated) {
  // These signatures are tested before decoding because the declared type may say text while the
  // bytes are a PDF or a ZIP container.
  if ((body.size() > 4 && body.starts_with("%PDF-")) || (body.size() >= 4 && body.starts_with("PK\x03\x04")))
    return std::nullopt;
  auto charset = charset_from_text(core::ascii_lower(content_type));
  // A charset in the header wins; the markup is probed only when the header names none. The
  // charset is still unknown here, so the probe decodes lossily, which is enough to find ASCII
  // tags.
  if (!charset && html) {
    auto probe = core::ascii_lower(core::utf8_lossy(body.substr(0, kCharsetProbeBytes)));
    std::size_t at = 0;
    while ((at = probe.find("<meta", at)) != std::string::npos) {
      at += 5;
      auto piece = std::string_view(probe).substr(at);
      auto next = piece.find("<meta");
      // The piece ends at the tag's own '>' or at the next <meta, whichever comes first, so an
      // unclosed tag does not pick up the charset of the one after it.
      piece = piece.substr(0, std::min(piece.find('>'), next));
      if ((charset = charset_from_text(piece))) break;
    }
  }
  std::string_view encoding = "UTF-8";
  // A byte order mark overrides the declared charset. The label is looked up only in the last
  // branch, so an unknown label does no harm when a mark is present.
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  } else if (body.starts_with("\xFF\xFE")) {
    body.remove_prefix(2);
    encoding = "UTF-16LE";
  } else if (body.starts_with("\xFE\xFF")) {
    body.remove_prefix(2);
    encoding = "UTF-16BE";
  } else if (charset) {
    auto named = core::encoding_for_label(*charset);
    if (!named) return std::nullopt;
    encoding = *named;
  }
  std::optional<std::string> text;
  // Truncation can split the last character, so up to three trailing bytes are dropped, one at a
  // time, until strict decoding succeeds. A four-byte UTF-8 character cut after its third byte
  // needs all three drops. A complete body gets a single attempt, because a broken end there is a
  // real error.
  for (std::size_t dropped = 0; dropped <= (truncated ? 3u : 0u) && dropped <= body.size(); ++dropped) {
    if ((text = core::decode_strict(body.substr(0, body.size() - dropped), encoding))) break;
  }
  if (!text || has_control_characters(*text)) return std::nullopt;
  return text;
}

WebSearchHit read_search_result_page(const PublicGuard& guard, WebSearchHit hit, const QueryProfile& profile,
                                     Deadline deadline) {
  auto current = web::validate_public_page_url(hit.url);
  if (!current) return with_note(std::move(hit), std::string(kFetchFailed));
  std::optional<PublicResponse> response;
  for (int redirects = 0;; ++redirects) {
    // Checked on every round before the fetch, so a redirect target outside the site domains is
    // never requested.
    if (!within_sites(profile, *current)) return with_note(std::move(hit), std::string(kFetchFailed));
    auto fetched = fetch_public_page(guard, *current, kPageAccept, kReadBodyLimit, deadline);
    if (!fetched) return with_note(std::move(hit), std::string(kFetchFailed));
    long status = fetched->status;
    if (is_redirect_status(status)) {
      // The counter holds the redirects already followed: 0, 1 and 2 go on, and a fourth redirect
      // response arrives with 3 and ends the read.
      if (redirects > 2) return with_note(std::move(hit), std::string(kFetchFailed));
      auto location = single_response_header(*fetched, "location");
      if (!location || !*location) return with_note(std::move(hit), std::string(kFetchFailed));
      auto next = web::validate_public_page_url(**location, &*current);
      if (!next) return with_note(std::move(hit), std::string(kFetchFailed));
      current = std::move(next);
      continue;
    }
    // What remains here are interim responses and the 3xx codes that is_redirect_status does not
    // accept.
    if ((status >= 300 && status <= 399) || (status >= 100 && status <= 199))
      return with_note(std::move(hit), std::string(kFetchFailed));
    response = std::move(*fetched);
    break;
  }
  const auto& final_url = response->url;
  // The scope was already tested before the fetch; the length test is new and applies only to the
  // address that would be listed.
  if (!within_sites(profile, final_url) || final_url.href().size() > kMaxListedUrlBytes)
    return with_note(std::move(hit), "redirect_outside_scope");
  if (response->status != 200) return with_note(std::move(hit), "http_" + std::to_string(response->status));
  auto type = check_page_response_headers(*response);
  if (!type) return with_note(std::move(hit), "unsupported_response");
  auto media = media_type_of(*type);
  bool html = media == "text/html" || media == "application/xhtml+xml";
  if (!html && media != "text/plain") return with_note(std::move(hit), "unsupported_document");
  auto disposition = single_response_header(*response, "content-disposition");
  // Applies even when the media type is HTML or plain text: a document address or an attachment is
  // not read as a page.
  if (web::is_document_url(final_url) || (disposition && is_attachment_disposition(*disposition)))
    return with_note(std::move(hit), "unsupported_document");
  auto body = read_limited_body(*response, kReadBodyLimit);
  if (!body) return with_note(std::move(hit), "body_read_failed");
  auto text = decode_page_text(body->bytes, *type, html, body->truncated);
  if (!text) return with_note(std::move(hit), "unreadable_encoding_or_binary");
  // The cut is made on decoded text, so tags and line feeds are also found in pages that arrived
  // as UTF-16.
  if (body->truncated) {
    auto cut = last_complete_block(*text, html);
    if (!cut) return with_note(std::move(hit), "byte_limit_no_complete_block");
    text->resize(*cut);
  }
  PageEvidence evidence;
  if (html) {
    web::HtmlLimits limits;
    limits.deadline = deadline;
    auto extracted = extract_page_evidence(*text, final_url, profile, limits);
    // Markup beyond the parse limits (nested too deep, too many nodes) was
    // decoded: it is neither binary nor undecodable, but no text was read
    // from it, as for a page without evidence.
    if (!extracted) return with_note(std::move(hit), "no_readable_text");
    evidence = std::move(*extracted);
  } else {
    ExcerptPool pool(profile);
    std::size_t lines = 0, start = 0;
    // The bound includes the text's size, so a text ending in a line feed offers one last empty
    // line; the missing line feed after it then ends the loop.
    while (start <= text->size() && lines < kMaxTextLines) {
      auto end = text->find('\n', start);
      auto line = std::string_view(*text).substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      pool.add_block_sentences("", line);
      ++lines;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    evidence.excerpt = pool.select();
  }
  // From here the hit describes the final page. Title, address and document links are set before
  // the excerpt is judged, so they are kept even when the read ends with a note.
  if (evidence.title) hit.title = std::string(core::take_scalars(*evidence.title, 240));
  hit.url = final_url.href();
  hit.document_links = evidence.document_links;
  if (evidence.excerpt) {
    auto lower = web::unicode_lower(evidence.title.value_or("") + " " + *evidence.excerpt);
    // The quorum counts query terms found in title and excerpt together. It is skipped when the
    // query has no terms or names addresses itself.
    if (!profile.terms.empty() && profile.urls.empty() &&
        !passes_term_quorum(profile.terms.size(), count_contained(profile.terms, lower)))
      return mark_no_relevant_excerpt(std::move(hit));
    hit.content = std::move(*evidence.excerpt);
    hit.read_note = body->truncated ? "byte_limited_excerpt" : "selected_excerpt";
    hit.read = true;
    return hit;
  }
  return with_note(std::move(hit), evidence.status.value_or("no_readable_text"));
}

}  // namespace velmora::web_search
