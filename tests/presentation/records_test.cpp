/*
 * Checks the JSON form of a presentation in both directions. Text goes through the parser and then
 * the deserializer, while decks built in code go through the serializer; the round-trip cases
 * compare the serialized text, which makes field order and the difference between null and an
 * empty list part of the contract. Refusals are matched by a fragment of their message. The last
 * test checks the canvas image rule on structs, without any JSON.
 */
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "presentation/records.hpp"

namespace velmora::presentation {
namespace {

// There are three outcomes: an error from either stage, success holding nothing when the JSON is
// null, and success holding a deck. Tests that need a deck must therefore check both the result
// and the optional inside it.
core::Result<std::optional<ChatPresentation>> read(std::string_view text) {
  auto json = core::parse_json(text);
  if (!json) return core::fail(json.error());
  return deserialize_chat_presentation(*json);
}

std::string error_of(std::string_view text) {
  auto read_back = read(text);
  return read_back ? std::string("(read)") : read_back.error();
}

// Unset optional fields are written as null and not left out, so the size is fixed even for an
// almost empty deck. One slide with only a title adds 449 - 92 = 357 bytes, and a new field or a
// changed name shifts these numbers.
TEST(PresentationRecords, CompactTextHasEveryFieldInOrder) {
  ChatPresentation deck;
  deck.title = "T";
  auto text = serialize_chat_presentation(deck);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"title":"T","subtitle":null,"theme":null,"designStyle":null,"accentColor":null,"slides":[]})");
  EXPECT_EQ(text->size(), 92u);

  ChatPresentationSlide slide;
  slide.title = "A";
  deck.slides.push_back(slide);
  EXPECT_EQ(serialize_chat_presentation(deck)->size(), 449u);
}

// The array form is positional, so imageFrame must be the eleventh entry of the slide. The entries
// after it may be missing and take their defaults, and cropMainPhoto then reads as false, as in
// the object. The unknown rotation key inside imageFrame is ignored.
TEST(PresentationRecords, ReadsObjectAndArrayFormsAlike) {
  auto object = read(R"({"title":"Deck","slides":[{"title":"A","cropMainPhoto":false,"imageFrame":{"x":10,"y":5,"width":30,"height":40,"rotation":1}}]})");
  auto array = read(R"(["Deck",null,null,null,null,[[null,"A",null,null,null,null,null,null,null,null,[10,5,30,40]]]])");
  ASSERT_TRUE(object && *object) << object.error();
  ASSERT_TRUE(array && *array) << array.error();
  EXPECT_EQ(*serialize_chat_presentation(**object), *serialize_chat_presentation(**array));
  const auto& slide = (*object)->slides[0];
  EXPECT_TRUE(slide.bullets.empty());
  EXPECT_FALSE(slide.canvasImages.has_value());
  EXPECT_DOUBLE_EQ(slide.imageFrame->height, 40);
}

// Optional does not mean loosely typed: cropMainPhoto may be absent but not null, and a numeric
// item value is not turned into a string. Arrays are refused when too short for a required entry
// or too long. Unknown keys differ by type: rotation is refused on an element but ignored in an
// image frame, where the misspelt "w" surfaces as a missing width.
TEST(PresentationRecords, RefusalsNameTheFieldAndExpectation) {
  struct Case {
    std::string_view json;
    std::string_view needle;
  };
  const Case cases[] = {
      {R"("Deck")", "struct ChatPresentation"},
      {R"({"title":"Deck"})", "slides"},
      {R"({"title":null,"slides":[]})", "a string"},
      {R"({"title":"D","slides":[{"Title":"A"}]})", "title"},
      {R"({"title":"D","slides":[{"title":"A","bullets":"x"}]})", "a sequence"},
      {R"({"title":"D","slides":[{"title":"A","bullets":["a",2]}]})", "a string"},
      {R"({"title":"D","slides":[{"title":"A","cropMainPhoto":null}]})", "a boolean"},
      {R"({"title":"D","slides":[{"title":"A","items":[{"title":"R","value":42}]}]})", "a string"},
      {R"(["Deck"])", "struct ChatPresentation with 6 elements"},
      {R"(["Deck",null,null,null,null,[],7])", "fewer elements in array"},
      {R"({"title":"D","slides":[[]]})", "struct ChatPresentationSlide with 21 elements"},
      {R"({"title":"D","slides":[{"title":"A","elements":[{"kind":"rect","x":1,"y":1,"width":1,"height":1,"rotation":3}]}]})",
       "rotation"},
      {R"({"title":"D","slides":[{"title":"A","canvasImages":[["id",[0,0,10,10]]]}]})",
       "struct CanvasImage with 3 elements"},
      {R"({"title":"D","slides":[{"title":"A","imageFrame":{"x":1,"y":1,"w":1,"height":1}}]})", "width"},
  };
  for (const auto& c : cases) EXPECT_NE(error_of(c.json).find(c.needle), std::string::npos) << c.json << " -> " << error_of(c.json);
}

// Null bullets and elements are accepted in place of a list. For canvasImages, null and an empty
// list are different states, and both must survive being read and written again.
TEST(PresentationRecords, NullPresentationAndListDefaults) {
  auto none = read("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto deck = read(R"({"title":"D","slides":[{"title":"A","bullets":null,"elements":null,"canvasImages":[]},{"title":"B","canvasImages":null}]})");
  ASSERT_TRUE(deck && *deck) << deck.error();
  EXPECT_TRUE((*deck)->slides[0].canvasImages && (*deck)->slides[0].canvasImages->empty());
  EXPECT_FALSE((*deck)->slides[1].canvasImages);
  const auto text = *serialize_chat_presentation(**deck);
  EXPECT_NE(text.find(R"("canvasImages":[])"), std::string::npos);
  EXPECT_NE(text.find(R"("canvasImages":null)"), std::string::npos);
}

// Coordinates run from 0 to 100 and the far edge is inclusive, so a picture filling the slide is
// valid while a width of 100.5 is not. Negative origins, zero sizes and ids made only of spaces
// are invalid too.
TEST(PresentationRecords, CanvasImagePlacementCheck) {
  const auto image = [](std::string id, double x, double y, double w, double h) {
    return CanvasImage{std::move(id), {x, y, w, h}, std::nullopt};
  };
  EXPECT_FALSE(has_invalid_canvas_image({image("a", 0, 0, 100, 100)}));
  EXPECT_TRUE(has_invalid_canvas_image({image("a", 0, 0, 100.5, 10)}));
  EXPECT_TRUE(has_invalid_canvas_image({image("a", -1, 0, 10, 10)}));
  EXPECT_TRUE(has_invalid_canvas_image({image("a", 0, 0, 0, 10)}));
  EXPECT_TRUE(has_invalid_canvas_image({image("   ", 0, 0, 10, 10)}));
}

}  // namespace
}  // namespace velmora::presentation
