/*
 * Writes a planned deck as a PPTX package, a ZIP of XML parts that refer to each other by
 * relationship id. PackageWriter emits the content types and document properties, then the
 * deck-wide parts and pictures, then the slides, all through one ZipWriter into a sink that is a
 * file or a string in memory. Part names and rId numbers are built separately in several methods,
 * so a change to one has to be repeated wherever the same part is named. The first failure ends
 * the writing.
 */
#include "presentation/pptx_package.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "presentation/deck_builder.hpp"
#include "presentation/fixed_package_parts.hpp"
#include "presentation/slide_xml.hpp"
#include "presentation/xml_parts.hpp"
#include "presentation/text_measure.hpp"

namespace velmora::presentation {
namespace {

// These are identifiers that readers compare character by character, not addresses to be fetched.
constexpr std::string_view kNsContentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kNsPackageRelationships = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kTypePrefix = "application/vnd.openxmlformats-officedocument.presentationml.";

// One link from a part to another. The type is just the last path segment, since
// relationships_part puts kNsRelationships before it, and the target is relative to the folder of
// the part that owns the link.
struct Relationship {
  std::string id;
  std::string type;
  std::string target;
};

// `extra` is finished XML for a relationship whose type lies outside kNsRelationships. It is
// inserted after the first element, so an empty list would drop it. The id and target are escaped
// but the type is not, so it must be plain text.
std::string relationships_part(const std::vector<Relationship>& relationships, std::string_view extra = {}) {
  std::string out = std::string(kXmlDeclaration) + "\n<Relationships xmlns=\"" + std::string(kNsPackageRelationships) + "\">";
  for (std::size_t i = 0; i < relationships.size(); ++i) {
    const auto& r = relationships[i];
    out += "<Relationship Id=\"" + escape_xml_text(r.id) + "\" Type=\"" + std::string(kNsRelationships) + "/" +
           r.type + "\" Target=\"" + escape_xml_text(r.target) + "\"/>";
    if (i == 0) out += extra;  // the package-level core-properties relationship sits second
  }
  return out + "</Relationships>";
}

// Nothing is escaped here; callers pass fixed names and numbers. Part names start with a slash,
// unlike the ZIP entry names used by entry().
std::string override_entry(std::string_view name, std::string_view type) {
  return "<Override PartName=\"" + std::string(name) + "\" ContentType=\"" + std::string(type) + "\"/>";
}

// Produces one package per instance, because write() finishes the ZIP. The presentation, pictures
// and plan are held by reference and must outlive the writer.
class PackageWriter {
 public:
  PackageWriter(archive::ByteSink& sink, const ChatPresentation& presentation, const TrustedImages& images,
                const PresentationDeckPlan& plan, std::chrono::sys_seconds modified)
      : zip_(sink), presentation_(presentation), images_(images), plan_(plan), modified_(modified) {
    // Worked out once up front, since the content types, the presentation part, its relationships
    // and the notes master must all agree on whether notes exist.
    for (const auto& slide : plan.slides) has_notes_ = has_notes_ || slide.notes.has_value();
  }

  core::Result<void> write() {
    // The list order is the order of the entries in the archive, with the content types first.
    // When a step fails, finish() is not reached and the sink is left with an incomplete archive.
    auto steps = {&PackageWriter::write_package_parts, &PackageWriter::write_deck_parts,
                  &PackageWriter::write_slides};
    for (auto step : steps) {
      auto done = (this->*step)();
      VELMORA_TRY(done);
    }
    if (auto finished = zip_.finish(); !finished) return core::fail("Cannot finish PPTX ZIP: " + finished.error());
    return {};
  }

 private:
  // Writes one complete part. Start, write and finish have to follow in this order, and each error
  // names the part. Entries are stored uncompressed, with the caller's timestamp rather than the
  // clock's.
  core::Result<void> entry(std::string_view name, std::string_view bytes) {
    const archive::ZipEntryOptions options{.method = archive::ZipMethod::Stored, .modified = modified_};
    if (auto started = zip_.start_entry(name, options); !started)
      return core::fail("Cannot create PPTX part " + std::string(name) + ": " + started.error());
    if (auto written = zip_.write(bytes); !written)
      return core::fail("Cannot write PPTX part " + std::string(name) + ": " + written.error());
    if (auto ended = zip_.finish_entry(); !ended)
      return core::fail("Cannot write PPTX part " + std::string(name) + ": " + ended.error());
    return {};
  }

  // Declares the type of each part by extension or by name. An XML part without an override would
  // count as plain application/xml, so a new kind of part needs an entry here as well as in the
  // code that writes it.
  std::string content_types() const {
    std::string out = std::string(kXmlDeclaration) + "\n<Types xmlns=\"" + std::string(kNsContentTypes) + "\">" +
                      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                      R"(<Default Extension="xml" ContentType="application/xml"/>)";
    // Picture extensions are declared only when the plan uses them. An extension other than png or
    // jpg would get no declaration.
    const auto uses = [&](std::string_view extension) {
      return std::ranges::any_of(plan_.images, [&](const EmbeddedImage& i) { return i.extension == extension; });
    };
    if (uses("png")) out += R"(<Default Extension="png" ContentType="image/png"/>)";
    if (uses("jpg")) out += R"(<Default Extension="jpg" ContentType="image/jpeg"/>)";
    const std::string p(kTypePrefix);
    out += override_entry("/ppt/presentation.xml", p + "presentation.main+xml") +
           override_entry("/ppt/presProps.xml", p + "presProps+xml") +
           override_entry("/ppt/slideMasters/slideMaster1.xml", p + "slideMaster+xml") +
           override_entry("/ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml") +
           override_entry("/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml") +
           override_entry("/docProps/app.xml", "application/vnd.openxmlformats-officedocument.extended-properties+xml");
    for (std::size_t j = 1; j <= kLayoutCount; ++j)
      out += override_entry("/ppt/slideLayouts/slideLayout" + std::to_string(j) + ".xml", p + "slideLayout+xml");
    // Notes take the number of their slide, so a deck with notes on slide 3 alone has notesSlide3
    // and no notesSlide1.
    for (std::size_t k = 1; k <= plan_.slides.size(); ++k) {
      out += override_entry("/ppt/slides/slide" + std::to_string(k) + ".xml", p + "slide+xml");
      if (plan_.slides[k - 1].notes)
        out += override_entry("/ppt/notesSlides/notesSlide" + std::to_string(k) + ".xml", p + "notesSlide+xml");
    }
    if (has_notes_) out += override_entry("/ppt/notesMasters/notesMaster1.xml", p + "notesMaster+xml");
    return out + "</Types>";
  }

  std::string core_properties() const {
    // Serves as both subject and description; without a subtitle both elements are present but
    // empty.
    const std::string subtitle = escape_xml_text(presentation_.subtitle.value_or(""));
    return std::string(kXmlDeclaration) +
           "\n<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
           "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<dc:title>" +
           escape_xml_text(presentation_.title) + "</dc:title><dc:subject>" + subtitle +
           "</dc:subject><dc:creator>Velmora</dc:creator><dc:description>" + subtitle +
           "</dc:description><dc:language>zh-CN</dc:language><cp:lastModifiedBy>Velmora</cp:lastModifiedBy>"
           "<cp:revision>1</cp:revision></cp:coreProperties>";
  }

  std::string app_properties() const {
    const std::string count = std::to_string(plan_.slides.size());
    std::size_t notes = 0;
    std::string titles;
    for (const auto& slide : plan_.slides) {
      notes += slide.notes ? 1 : 0;
      // The title comes from the source slide, so two planned slides made from one source list it
      // twice. The vector size below stays right because each planned slide adds exactly one
      // title.
      titles += "<vt:lpstr>" + escape_xml_text(presentation_.slides[slide.source_slide].title) + "</vt:lpstr>";
    }
    return std::string(kXmlDeclaration) +
           "\n<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
           "<Application>Velmora</Application><PresentationFormat>On-screen Show (16:9)</PresentationFormat><Slides>" +
           count + "</Slides><Notes>" + std::to_string(notes) +
           "</Notes><HiddenSlides>0</HiddenSlides><ScaleCrop>false</ScaleCrop><HeadingPairs>"
           "<vt:vector size=\"2\" baseType=\"variant\"><vt:variant><vt:lpstr>Slide Titles</vt:lpstr></vt:variant>"
           "<vt:variant><vt:i4>" +
           count + "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts><vt:vector size=\"" + count +
           "\" baseType=\"lpstr\">" + titles +
           "</vt:vector></TitlesOfParts><Company/><LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>"
           "<HyperlinksChanged>false</HyperlinksChanged><AppVersion>1.0000</AppVersion></Properties>";
  }

  // The ids used here, rId1 for the master, rId4 for the notes master and rId10 upwards for
  // slides, have to match the relationships built in write_deck_parts.
  std::string presentation_part() const {
    std::string out = presentation_root_opening("presentation") +
                      R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)";
    if (has_notes_) out += R"(<p:notesMasterIdLst><p:notesMasterId r:id="rId4"/></p:notesMasterIdLst>)";
    out += "<p:sldIdLst>";
    // The format reserves slide ids below 256, hence 255 + k: the first slide gets id 256 and
    // rId10.
    for (std::size_t k = 1; k <= plan_.slides.size(); ++k)
      out += "<p:sldId id=\"" + std::to_string(255 + k) + "\" r:id=\"rId" + std::to_string(9 + k) + "\"/>";
    // The slide is 12192000 by 6858000 EMU, or 13.333 by 7.5 inches. Item positions are computed
    // for this width, so changing it here alone would shift them off centre.
    return out +
           R"(</p:sldIdLst><p:sldSz cx="12192000" cy="6858000" type="screen16x9"/><p:notesSz cx="6858000" cy="9144000"/>)"
           R"(<p:defaultTextStyle><a:defPPr><a:defRPr lang="zh-CN">)" +
           std::string(kFontTriple) + "</a:defRPr></a:defPPr></p:defaultTextStyle></p:presentation>";
  }

  core::Result<void> write_package_parts() {
    auto types = entry("[Content_Types].xml", content_types());
    VELMORA_TRY(types);
    // The core-properties type belongs to the package namespace, which relationships_part cannot
    // produce, so this element is written by hand.
    const std::string core_relationship = "<Relationship Id=\"rId2\" Type=\"" + std::string(kNsPackageRelationships) +
                                          "/metadata/core-properties\" Target=\"docProps/core.xml\"/>";
    auto rels = entry("_rels/.rels", relationships_part({{"rId1", "officeDocument", "ppt/presentation.xml"},
                                                         {"rId3", "extended-properties", "docProps/app.xml"}},
                                                        core_relationship));
    VELMORA_TRY(rels);
    auto core = entry("docProps/core.xml", core_properties());
    VELMORA_TRY(core);
    return entry("docProps/app.xml", app_properties());
  }

  // Writes what the slides share: the presentation, theme, master, layouts, optional notes master
  // and pictures.
  core::Result<void> write_deck_parts() {
    const std::pair<std::string, std::string> fixed[] = {
        {"ppt/presentation.xml", presentation_part()},
        {"ppt/presProps.xml",
         std::string(kXmlDeclaration) + "\n<p:presentationPr xmlns:p=\"" + std::string(kNsPresentation) + "\"/>"},
    };
    for (const auto& [name, text] : fixed) {
      auto written = entry(name, text);
      VELMORA_TRY(written);
    }
    std::vector<Relationship> deck{{"rId1", "slideMaster", "slideMasters/slideMaster1.xml"},
                                   {"rId2", "presProps", "presProps.xml"},
                                   {"rId3", "theme", "theme/theme1.xml"}};
    // rId4 is set aside for the notes master and slides begin at rId10 either way, so adding notes
    // does not renumber the slides.
    if (has_notes_) deck.push_back({"rId4", "notesMaster", "notesMasters/notesMaster1.xml"});
    for (std::size_t k = 1; k <= plan_.slides.size(); ++k)
      deck.push_back({"rId" + std::to_string(9 + k), "slide", "slides/slide" + std::to_string(k) + ".xml"});
    const std::pair<std::string, std::string> parts[] = {
        {"ppt/_rels/presentation.xml.rels", relationships_part(deck)},
        {"ppt/theme/theme1.xml", write_theme_xml(plan_.palette, plan_.accent)},
        {"ppt/slideMasters/slideMaster1.xml", write_slide_master_xml(plan_.palette)},
    };
    for (const auto& [name, text] : parts) {
      auto written = entry(name, text);
      VELMORA_TRY(written);
    }
    std::vector<Relationship> master;
    for (std::size_t j = 1; j <= kLayoutCount; ++j) {
      const std::string layout = "slideLayout" + std::to_string(j) + ".xml";
      // Layout part j holds the LayoutKind with value j - 1, so the enumerators must run from 0
      // without gaps. write_slides relies on the same mapping when it adds 1 to slide.layout.
      auto part = entry("ppt/slideLayouts/" + layout, write_slide_layout_xml(static_cast<LayoutKind>(j - 1)));
      VELMORA_TRY(part);
      auto rels = entry("ppt/slideLayouts/_rels/" + layout + ".rels",
                        relationships_part({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}}));
      VELMORA_TRY(rels);
      master.push_back({"rId" + std::to_string(j), "slideLayout", "../slideLayouts/" + layout});
    }
    // Layouts occupy rId1 up to rId followed by kLayoutCount, so this fixed id stays unique only
    // while there are at most 13 of them.
    master.push_back({"rId14", "theme", "../theme/theme1.xml"});
    auto master_rels = entry("ppt/slideMasters/_rels/slideMaster1.xml.rels", relationships_part(master));
    VELMORA_TRY(master_rels);
    // Written only together with the matching override and rId4; a notes master without them would
    // be unreachable, and they would point nowhere without it.
    if (has_notes_) {
      auto notes = entry("ppt/notesMasters/notesMaster1.xml", write_notes_master_xml());
      VELMORA_TRY(notes);
      auto rels = entry("ppt/notesMasters/_rels/notesMaster1.xml.rels",
                        relationships_part({{"rId1", "theme", "../theme/theme1.xml"}}));
      VELMORA_TRY(rels);
    }
    // Each embedded picture is stored once, and slides that share it link to the same entry.
    for (std::size_t n = 0; n < plan_.images.size(); ++n) {
      // The bytes are taken from the image map by attachment id, so it must contain every picture
      // the plan lists.
      const auto found = images_.find(plan_.images[n].attachment_id);
      if (found == images_.end()) return core::fail("no entry found for key");
      auto image = entry(media_name(n), found->second.bytes);
      VELMORA_TRY(image);
    }
    return {};
  }

  // Turns a zero-based index into a one-based name: index 0 with extension png gives
  // ppt/media/image1.png. The index is not checked here.
  std::string media_name(std::size_t n) const {
    return "ppt/media/image" + std::to_string(n + 1) + "." + plan_.images[n].extension;
  }

  // Finds the position of an attachment in the plan, which also determines its media name. An id
  // that was never embedded is an error.
  core::Result<std::size_t> embedded_index(std::string_view id) const {
    for (std::size_t n = 0; n < plan_.images.size(); ++n)
      if (plan_.images[n].attachment_id == id) return n;
    return core::fail("no entry found for key");
  }

  // Writes each slide with its notes and links. Within a slide rId1 is the layout, rId2 the main
  // picture, rId3 the notes and rId4 onwards the canvas pictures. The numbers stay fixed when a
  // part is absent, so the slide XML has to refer to them by the same scheme.
  core::Result<void> write_slides() {
    for (std::size_t k = 1; k <= plan_.slides.size(); ++k) {
      const PlannedSlide& slide = plan_.slides[k - 1];
      const std::string number = std::to_string(k);
      // The XML is built before its entry is started, so a failure here leaves no half-written
      // part in the archive.
      auto xml = write_slide_xml(slide, plan_, presentation_.slides, images_, k - 1);
      VELMORA_TRY(xml);
      auto part = entry("ppt/slides/slide" + number + ".xml", *xml);
      VELMORA_TRY(part);
      if (slide.notes) {
        auto notes = entry("ppt/notesSlides/notesSlide" + number + ".xml", write_notes_slide_xml(*slide.notes));
        VELMORA_TRY(notes);
        // The notes point back to their slide, while the slide points to them through rId3 below,
        // so both names must carry the same number.
        auto rels = entry("ppt/notesSlides/_rels/notesSlide" + number + ".xml.rels",
                          relationships_part({{"rId1", "notesMaster", "../notesMasters/notesMaster1.xml"},
                                              {"rId2", "slide", "../slides/slide" + number + ".xml"}}));
        VELMORA_TRY(rels);
      }
      std::vector<Relationship> rels{{"rId1", "slideLayout",
                                      "../slideLayouts/slideLayout" +
                                          std::to_string(static_cast<std::size_t>(slide.layout) + 1) + ".xml"}};
      if (slide.main_image) {
        // media_name indexes the list directly, so the range has to be tested first.
        if (*slide.main_image >= plan_.images.size()) return core::fail("no entry found for key");
        // substr(4) cuts the leading ppt/ so that the target is relative to ppt/slides:
        // ../media/image1.png.
        rels.push_back({"rId2", "image", "../" + media_name(*slide.main_image).substr(4)});
      }
      const auto& canvas = presentation_.slides[slide.source_slide].canvasImages;
      if (canvas) {
        // Ids follow the position on the canvas, so the first picture is rId4 and the second rId5.
        // A picture used twice gets two links to one media entry.
        for (std::size_t c = 0; c < canvas->size(); ++c) {
          auto n = embedded_index((*canvas)[c].imageAttachmentId);
          VELMORA_TRY(n);
          rels.push_back({"rId" + std::to_string(4 + c), "image", "../" + media_name(*n).substr(4)});
        }
      }
      if (slide.notes) rels.push_back({"rId3", "notesSlide", "../notesSlides/notesSlide" + number + ".xml"});
      auto rel_part = entry("ppt/slides/_rels/slide" + number + ".xml.rels", relationships_part(rels));
      VELMORA_TRY(rel_part);
    }
    return {};
  }

  archive::ZipWriter zip_;
  const ChatPresentation& presentation_;
  const TrustedImages& images_;
  const PresentationDeckPlan& plan_;
  std::chrono::sys_seconds modified_;
  bool has_notes_ = false;
};

// Writes through an 8 KiB buffer into a created or truncated file.
class FileSink final : public archive::ByteSink {
 public:
  // setvbuf has to come before any other operation on the stream. The stream uses buffer_ until it
  // is closed, and the destructor closes it before that member goes away.
  explicit FileSink(std::FILE* file) : file_(file) { std::setvbuf(file_, buffer_, _IOFBF, sizeof buffer_); }
  // Covers the error paths, where close() was not reached; a failure of fclose goes unreported
  // here.
  ~FileSink() override {
    if (file_) std::fclose(file_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  core::Result<void> write(std::span<const std::uint8_t> bytes) override {
    // Success means the bytes were accepted by the buffer, not that they reached the disk. A full
    // disk may show up only in close().
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return core::fail(std::strerror(errno));
    return {};
  }
  // Reports the errors that buffering delayed. The stream is closed even when flushing fails, and
  // no write may follow.
  core::Result<void> close() {
    const bool flushed = std::fflush(file_) == 0;
    // Saved now because fclose may overwrite errno; the message then names the flush error if
    // there was one, otherwise the close error.
    const int error = errno;
    const bool closed = std::fclose(file_) == 0;
    // fclose ends the stream even when it fails, so the pointer is cleared to keep the destructor
    // from closing it again.
    file_ = nullptr;
    if (!flushed || !closed) return core::fail(std::strerror(flushed ? errno : error));
    return {};
  }

 private:
  std::FILE* file_;
  char buffer_[8192];
};

}  // namespace

core::Result<void> write_pptx_archive(archive::ByteSink& sink, const ChatPresentation& presentation,
                                      const TrustedImages& images, const PresentationDeckPlan& plan,
                                      std::chrono::sys_seconds modified) {
  // app_properties and write_slides index the source slides without a check, so every index is
  // tested before the first byte is written.
  for (const auto& slide : plan.slides)
    if (slide.source_slide >= presentation.slides.size()) return core::fail("planned source slide");
  return PackageWriter(sink, presentation, images, plan, modified).write();
}

core::Result<void> write_pptx_package(const std::filesystem::path& destination, const ChatPresentation& presentation,
                                      const TrustedImages& images, const PresentationDeckPlan& plan,
                                      std::chrono::sys_seconds modified) {
  // An existing file is emptied here, and a later error leaves whatever was written by then. The e
  // flag keeps the descriptor from being inherited by programs this process starts.
  std::FILE* file = std::fopen(destination.c_str(), "wbe");
  if (!file) return core::fail("Cannot create PPTX destination: " + std::string(std::strerror(errno)));
  FileSink sink(file);
  auto written = write_pptx_archive(sink, presentation, images, plan, modified);
  VELMORA_TRY(written);
  // Called explicitly because the destructor could not report a failed flush; without it a
  // truncated file might pass as success.
  if (auto closed = sink.close(); !closed) return core::fail("Cannot flush PPTX destination: " + closed.error());
  return {};
}

// Plans and writes in one call, with the result in memory. The plan must come first because the
// writer takes its slides, pictures and colours from it.
core::Result<PptxDeck> make_pptx_deck(const ChatPresentation& presentation, const TrustedImages& images,
                                      std::chrono::sys_seconds modified) {
  auto plan = build_presentation_deck(presentation, images);
  VELMORA_TRY(plan);
  archive::StringSink sink;
  auto written = write_pptx_archive(sink, presentation, images, *plan, modified);
  VELMORA_TRY(written);
  // The picture count is that of distinct attachments, not of their uses. Warnings are moved out
  // last, as the plan is not needed afterwards.
  return PptxDeck{.bytes = sink.bytes(),
                  .slide_count = plan->slides.size(),
                  .embedded_image_count = plan->images.size(),
                  .warnings = std::move(plan->warnings)};
}

}  // namespace velmora::presentation
