/*
 * Supplies a matching pair of inputs for the prototype package tests: a small Sketch export and
 * the prototype document it belongs to. Both are built anew on each call, so a test can damage its
 * copy freely. The parts of the export refer to each other by shared ids and names, which have to
 * be changed together.
 */
#include "sketch_fixture.hpp"

#include "core/json/write.hpp"

namespace velmora::presentation::graphics::testing {

core::Json sketch_export_fixture() {
  // The bitmap layer and the image list both use this name, which ties the layer to its data.
  const std::string image_name = std::string("images/") + kImageId + ".png";
  core::Json bitmap = {{"_class", "bitmap"},
                       {"do_objectID", kLayerId},
                       {"image", {{"_class", "MSJSONFileReference"}, {"_ref_class", "MSImageData"}, {"_ref", image_name}}},
                       {"flow", {{"_class", "MSImmutableFlowConnection"}, {"destinationArtboardID", "back"}}}};
  core::Json artboard = {{"_class", "artboard"}, {"do_objectID", kArtboardId}, {"layers", core::Json::array({bitmap})}};
  core::Json page = {{"_class", "page"}, {"do_objectID", kPageId}, {"layers", core::Json::array({artboard})}};
  // The reference leaves off the .json ending, although the page's entry in the finished package
  // has it.
  core::Json reference = {{"_class", "MSJSONFileReference"},
                          {"_ref_class", "MSImmutablePage"},
                          {"_ref", std::string("pages/") + kPageId}};
  return {{"document", {{"_class", "document"}, {"do_objectID", kDocumentId}, {"pages", core::Json::array({reference})}}},
          {"meta", {{"version", 121}, {"compatibilityVersion", 99}, {"pagesAndArtboards", core::Json::object()}}},
          {"user", {{"document", core::Json::object()}}},
          {"pages", core::Json::array({{{"id", kPageId}, {"content", page}}})},
          {"images", core::Json::array({{{"name", image_name}, {"data", kPngBase64}}})},
          {"warnings", core::Json::array({"note"})}};
}

core::Json prototype_fixture() {
  // Besides being valid, the document covers some corners: an overlay screen, a fractional width
  // and an interaction with an arbitrary key. Tests rely on the counts of two screens, one node
  // and one interaction.
  return {{"schemaVersion", 1},
          {"id", "proto-1"},
          {"name", "Login"},
          {"startScreenId", "s1"},
          {"screens", core::Json::array({{{"id", "s1"}, {"width", 390}, {"height", 844}},
                                         {{"id", "s2"}, {"width", 390}, {"height", 400}, {"overlay", true}}})},
          {"nodes", core::Json::array({{{"id", "n1"}, {"width", 100.5}, {"height", 40}, {"parentId", "s1"}}})},
          {"interactions", core::Json::array({{{"anything", "goes"}}})}};
}

std::string to_text(const core::Json& value) { return core::write_json(value); }

}  // namespace velmora::presentation::graphics::testing
