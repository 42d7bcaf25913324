# The fuzzers: each names its entry point (tests/fuzz/NAME.cpp), the seconds
# it fuzzes under CTest, the files it links (relative to src/ or absolute) and the
# system libraries those need. Read by two projects that each define
# velmora_fuzzer: tests/fuzz/CMakeLists.txt (the CTest tests) and
# tests/fuzz/sanitized/ (the clang build that compiles each listed file once).
# Both set velmora_root (the source tree) and velmora_fuzz_generated (where
# the clang build writes generated sources).
#
#   velmora_fuzzer(NAME SECONDS seconds SOURCES file... [LIBS lib...]
#                  [PKG pkg-config-module...] [INCLUDES dir...])
#
# INCLUDES are folders of the source tree added to the include path. Each
# file is compiled once, with one set of flags, and shared by every fuzzer
# that lists it.

# The JSON files as the core library lists them.
set(VELMORA_CORE_SOURCES)
include(${velmora_root}/src/core/json/sources.cmake)
set(json ${VELMORA_CORE_SOURCES})
set(url core/url.cpp core/url_host.cpp core/percent.cpp core/hex.cpp)
# The PPMd decoder opens libarchive on first use, by its soname.
set(ppmd archive/ppmd.cpp core/shared_library.cpp)
set(zip archive/zip_reader.cpp archive/zip_codecs.cpp archive/deflate64.cpp ${ppmd} archive/zip_entry.cpp archive/zip_format.cpp)
set(zip_libs z bz2 lzma zstd)

velmora_fuzzer(phone_request_fuzz SECONDS 10
  SOURCES net/phone_request.cpp shell/bridge/local_answer.cpp core/text.cpp)
velmora_fuzzer(zip_reader_fuzz SECONDS 10
  SOURCES ${zip} core/text.cpp
  LIBS ${zip_libs})
velmora_fuzzer(tar_reader_fuzz SECONDS 10
  SOURCES archive/tar_reader.cpp)
velmora_fuzzer(xls_reader_fuzz SECONDS 10
  SOURCES attachments/office/xls_text.cpp attachments/office/biff_workbook.cpp
          attachments/office/biff_formula.cpp attachments/office/compound_file.cpp
          attachments/office/spreadsheet_text.cpp core/text.cpp)
# The element and attribute lists are compiled in, as in the program
# (svg_vocabulary_json.cpp is generated from svg_vocabulary.json).
velmora_fuzzer(svg_validator_fuzz SECONDS 10
  SOURCES presentation/graphics/svg_attribute_rules.cpp presentation/graphics/svg_numbers.cpp
          presentation/graphics/svg_references.cpp presentation/graphics/svg_validator.cpp
          presentation/graphics/svg_vocabulary.cpp ${velmora_fuzz_generated}/svg_vocabulary_json.cpp ${json} core/text.cpp
  LIBS expat)
velmora_fuzzer(html_evidence_fuzz SECONDS 10
  SOURCES web_search/page_evidence.cpp web/html_document.cpp web/bounded_html_parse.cpp
          web_search/excerpts.cpp web_search/query_profile.cpp web/page_url.cpp web/address_policy.cpp
          web/unicode_text.cpp core/text_case.cpp ${url} core/text.cpp
  LIBS gumbo icuuc)
velmora_fuzzer(sitemap_reader_fuzz SECONDS 10
  SOURCES web_search/sitemap_reader.cpp core/text.cpp
  LIBS expat)
velmora_fuzzer(skills_input_fuzz SECONDS 10
  SOURCES skills/ref_advertisement.cpp skills/skill_checks.cpp skills/source_archive.cpp
          skills/tree_files.cpp ${json} core/text.cpp core/text_case.cpp core/sha.cpp core/hex.cpp ${zip}
  LIBS icuuc crypto ${zip_libs})
velmora_fuzzer(video_probe_fuzz SECONDS 10
  SOURCES media/video_facts.cpp ${json} core/text.cpp)
velmora_fuzzer(rhino_catalog_fuzz SECONDS 10
  SOURCES rhino/update_records.cpp rhino/json_fields.cpp ${json} core/base64.cpp core/hex.cpp core/sha.cpp
          core/ed25519.cpp core/text.cpp
  LIBS sodium crypto)
velmora_fuzzer(rhino_descriptor_fuzz SECONDS 10
  SOURCES rhino/beta_descriptor.cpp rhino/json_fields.cpp ${json} core/text.cpp)
velmora_fuzzer(rhino_manifest_fuzz SECONDS 10
  SOURCES rhino/plugin_payload.cpp context/semver.cpp core/xml_text.cpp ${json} core/text.cpp)
velmora_fuzzer(rhino_yak_manifest_fuzz SECONDS 10
  SOURCES rhino/yak_manifest.cpp core/text.cpp)
velmora_fuzzer(vuzer_scene_fuzz SECONDS 10
  SOURCES vuzer/scene_checks.cpp vuzer/source_check.cpp ${json} core/text.cpp
  LIBS z)
# The reader module is linked in (VELMORA_PDF_MODULE_LINKED), not loaded, so
# its Poppler calls are instrumented too.
velmora_fuzzer(knowledge_pdf_fuzz SECONDS 10
  SOURCES knowledge/pdf_text.cpp knowledge/pdf_reader_module.cpp core/text.cpp
  PKG poppler-cpp)
velmora_fuzzer(pontis_wire_fuzz SECONDS 10
  SOURCES ${velmora_root}/addon/wire/packet.cpp
  INCLUDES addon)
velmora_fuzzer(update_manifest_fuzz SECONDS 10
  SOURCES updates/update_manifest.cpp updates/minisign.cpp ${json} ${url} core/text.cpp core/base64.cpp
          core/ed25519.cpp
  LIBS icuuc sodium)
velmora_fuzzer(bridge_request_fuzz SECONDS 10
  SOURCES sources/bridge_request.cpp ${json} core/text.cpp)
velmora_fuzzer(drop_data_fuzz SECONDS 10
  SOURCES drop/page_drop.cpp drop/web_images.cpp drop/drag_formats.cpp core/utf16.cpp
          storage/image_url_rules.cpp ${json} ${url} core/text.cpp
  LIBS icuuc)
velmora_fuzzer(page_structure_fuzz SECONDS 10
  SOURCES workbench/page_structure_reply.cpp workbench/browser_url.cpp workbench/workbench_address.cpp
          ${json} ${url} core/text.cpp
  LIBS icuuc)
