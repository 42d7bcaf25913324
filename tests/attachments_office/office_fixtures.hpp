/*
 * Builds small Office packages in memory for the reader tests. The XML helpers wrap
 * caller-supplied markup in the required root elements and namespaces, the package helpers give
 * those parts their names and link them through relationship parts, and `zip_of` packs the result
 * into bytes. `open_bytes` then turns such bytes into an open file. Strings are pasted in without
 * escaping, so a caller can supply markup, entities or deliberately broken XML, but must escape
 * ordinary text itself.
 */
#pragma once
// Packages for the reader tests, made here: DOCX, PPTX, XLSX and ODS parts
// zipped by the raw archive builder, and the file they are read from.
#include <fcntl.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/durable_files.hpp"
#include "support/files.hpp"
#include "support/zip_fixture.hpp"

namespace velmora::attachments::office::fixtures {

using Parts = std::vector<std::pair<std::string, std::string>>;

// Entries keep the order of `parts`, and names are neither checked nor made unique here.
inline std::string zip_of(const Parts& parts) {
  std::vector<test::RawZipEntry> entries;
  for (const auto& [name, content] : parts) entries.push_back(test::deflated_entry(name, content));
  return test::build_raw_zip(entries);
}

// The bytes as a file in `dir`, opened for reading.
inline platform::UniqueFd open_bytes(const test::TempDir& dir, const std::string& name, const std::string& bytes) {
  const auto path = dir / name;
  // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
  // flushed and the file closed before it is opened below. Reusing a name overwrites the earlier
  // file.
  std::ofstream(path, std::ios::binary) << bytes;
  return platform::UniqueFd(::open(path.c_str(), O_RDONLY));
}

inline constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* kP = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr const char* kA = "http://schemas.openxmlformats.org/drawingml/2006/main";
// Serves both as the namespace bound to the `r` prefix and as the stem of relationship types, to
// which `relationships` appends a suffix such as `/slide`.
inline constexpr const char* kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kPackageRels = "http://schemas.openxmlformats.org/package/2006/relationships";

// `type_suffix` must bring its own leading slash and applies to all listed pairs. `extra` is raw
// markup placed after them, for entries that need another type or a TargetMode.
inline std::string relationships(const std::vector<std::pair<std::string, std::string>>& id_targets,
                                 const std::string& type_suffix, const std::string& extra = {}) {
  std::string xml = std::string("<Relationships xmlns=\"") + kPackageRels + "\">";
  for (const auto& [id, target] : id_targets)
    xml += "<Relationship Id=\"" + id + "\" Type=\"" + kR + type_suffix + "\" Target=\"" + target + "\"/>";
  return xml + extra + "</Relationships>";
}

// A Word document whose body holds `body` (w: prefix bound).
inline std::string docx_document(const std::string& body) {
  // The `m` and `mc` prefixes are bound as well, so a body can hold math or alternate content and
  // still be well-formed.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"") + kW +
         "\" xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" +
         body + "</w:body></w:document>";
}

// The package holds only the document part and no package relationships, so a reader has to find
// it by its conventional name.
inline std::string docx_of(const std::string& body) { return zip_of({{"word/document.xml", docx_document(body)}}); }

// A slide whose shape tree holds one shape per text (a:p per line feed-free text).
inline std::string slide_xml(const std::vector<std::string>& shape_texts, const std::string& extra = {}) {
  // An empty list gives a slide with an empty shape tree. `extra` lands inside the tree after the
  // shapes, which is where tables, groups and pictures go.
  std::string xml = std::string("<p:sld xmlns:p=\"") + kP + "\" xmlns:a=\"" + kA + "\"><p:cSld><p:spTree>";
  for (const std::string& text : shape_texts)
    xml += "<p:sp><p:txBody><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></p:txBody></p:sp>";
  return xml + extra + "</p:spTree></p:cSld></p:sld>";
}

// A presentation listing the slides in order; slide i lives in slides/slide<i+1>.xml.
inline std::string pptx_of(const std::vector<std::string>& slides) {
  std::string list;
  std::vector<std::pair<std::string, std::string>> rels;
  Parts parts;
  // For i = 0 this yields relationship `rId1`, slide id 256 (the lowest the format allows) and the
  // part `ppt/slides/slide1.xml`. The three must agree, since the list reaches a slide only
  // through its relationship.
  for (std::size_t i = 0; i < slides.size(); ++i) {
    const std::string id = "rId" + std::to_string(i + 1);
    list += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"" + id + "\"/>";
    rels.emplace_back(id, "slides/slide" + std::to_string(i + 1) + ".xml");
    parts.emplace_back("ppt/slides/slide" + std::to_string(i + 1) + ".xml", slides[i]);
  }
  parts.emplace_back("ppt/presentation.xml", std::string("<p:presentation xmlns:p=\"") + kP + "\" xmlns:r=\"" + kR +
                                                 "\"><p:sldIdLst>" + list + "</p:sldIdLst></p:presentation>");
  // Targets are relative to the folder of the presentation part, so they leave out the `ppt/` that
  // the part names carry.
  parts.emplace_back("ppt/_rels/presentation.xml.rels", relationships(rels, "/slide"));
  return zip_of(parts);
}

inline constexpr const char* kSheetMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// An XLSX package with the given worksheets (name, sheetData content) and shared strings.
inline Parts xlsx_parts(const std::vector<std::pair<std::string, std::string>>& sheets,
                        const std::vector<std::string>& shared_strings = {}) {
  // Returns the parts unzipped, so a caller can still add, replace or drop some before passing
  // them to `zip_of`.
  Parts parts;
  std::string listed;
  std::vector<std::pair<std::string, std::string>> rels;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // The same number links the list entry, the relationship and the part: the first sheet is
    // `rId1` and `worksheets/sheet1.xml`, relative to `xl/`.
    listed += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels.emplace_back("rId" + n, "worksheets/sheet" + n + ".xml");
    parts.emplace_back("xl/worksheets/sheet" + n + ".xml", std::string("<worksheet xmlns=\"") + kSheetMain +
                                                               "\"><sheetData>" + sheets[i].second +
                                                               "</sheetData></worksheet>");
  }
  std::string extra;
  // The string table and its relationship are added together or not at all, so a workbook without
  // shared strings has no dangling reference. The id `rIdS` cannot clash with the numbered sheet
  // ids.
  if (!shared_strings.empty()) {
    std::string sst = std::string("<sst xmlns=\"") + kSheetMain + "\">";
    // Cells refer to these strings by zero-based position, so the order of the vector matters and
    // duplicates keep separate slots.
    for (const std::string& text : shared_strings) sst += "<si><t>" + text + "</t></si>";
    parts.emplace_back("xl/sharedStrings.xml", sst + "</sst>");
    extra = std::string("<Relationship Id=\"rIdS\" Type=\"") + kR + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  }
  parts.emplace_back("xl/workbook.xml", std::string("<workbook xmlns=\"") + kSheetMain + "\" xmlns:r=\"" + kR +
                                            "\"><sheets>" + listed + "</sheets></workbook>");
  parts.emplace_back("xl/_rels/workbook.xml.rels", relationships(rels, "/worksheet", extra));
  // Unlike `docx_of`, this package also names its main part in the package relationships.
  parts.emplace_back("_rels/.rels", relationships({{"rId1", "xl/workbook.xml"}}, "/officeDocument"));
  return parts;
}

inline constexpr const char* kOdsOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
inline constexpr const char* kOdsTable = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
inline constexpr const char* kOdsText = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";

// content.xml with the given tables' markup inside office:spreadsheet.
inline std::string ods_content(const std::string& tables) {
  // The three prefixes are bound on the root, so the table markup can use `office:`, `table:` and
  // `text:` without declaring them.
  return std::string("<office:document-content xmlns:office=\"") + kOdsOffice + "\" xmlns:table=\"" + kOdsTable +
         "\" xmlns:text=\"" + kOdsText + "\"><office:body><office:spreadsheet>" + tables +
         "</office:spreadsheet></office:body></office:document-content>";
}

inline std::string ods_of(const std::string& tables) {
  // The mimetype part is listed first and `zip_of` keeps that position.
  return zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", ods_content(tables)}});
}

}  // namespace velmora::attachments::office::fixtures
