#include "core/json/write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "core/json/float_text.hpp"
#include "core/json/prewritten_mark.hpp"

namespace velmora::core {
namespace {

// The layout is written once, against a sink; one sink keeps the text, the
// other only counts it, so the two can never disagree.
struct AppendSink {
  std::string& out;
  void put(char c) { out += c; }
  void put(std::string_view text) { out += text; }
};

struct CountSink {
  std::size_t count = 0;
  void put(char) { ++count; }
  void put(std::string_view text) { count += text.size(); }
};

template <class Sink>
class Layout {
 public:
  Layout(Sink& sink, JsonStyle style, KeyOrder order) : sink_(sink), pretty_(style == JsonStyle::Pretty), order_(order) {}

  void value(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::binary:
        // Pre-written text goes out as it is (compact even in the pretty
        // style); other binary values have no JSON form.
        if (const auto* bytes = prewritten_bytes(v)) {
          sink_.put(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        } else {
          sink_.put("null");
        }
        break;
      case Json::value_t::null:
      case Json::value_t::discarded:
        sink_.put("null");
        break;
      case Json::value_t::boolean:
        sink_.put(v.get_ref<const Json::boolean_t&>() ? std::string_view("true") : std::string_view("false"));
        break;
      case Json::value_t::number_integer:
        integer(v.get_ref<const Json::number_integer_t&>());
        break;
      case Json::value_t::number_unsigned:
        integer(v.get_ref<const Json::number_unsigned_t&>());
        break;
      case Json::value_t::number_float: {
        const double f = v.get_ref<const Json::number_float_t&>();
        if (std::isfinite(f))
          sink_.put(json_float_text(f).view());
        else
          sink_.put("null");
        break;
      }
      case Json::value_t::string:
        string(v.get_ref<const Json::string_t&>());
        break;
      case Json::value_t::array:
        array(v.get_ref<const Json::array_t&>(), depth);
        break;
      case Json::value_t::object:
        object(v.get_ref<const Json::object_t&>(), depth);
        break;
    }
  }

  // Quotes and backslashes, and control characters: the common ones as short
  // escapes, the rest as \u00xx in lower case. Everything else goes out raw.
  void string(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    sink_.put('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c >= 0x20 && c != '"' && c != '\\') continue;
      sink_.put(s.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': sink_.put("\\\""); break;
        case '\\': sink_.put("\\\\"); break;
        case '\n': sink_.put("\\n"); break;
        case '\r': sink_.put("\\r"); break;
        case '\t': sink_.put("\\t"); break;
        case '\b': sink_.put("\\b"); break;
        case '\f': sink_.put("\\f"); break;
        default: {
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          sink_.put(std::string_view(escape, sizeof escape));
        }
      }
    }
    sink_.put(s.substr(run));
    sink_.put('"');
  }

 private:
  template <class I>
  void integer(I n) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    sink_.put(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  }

  void newline(int depth) {
    sink_.put('\n');
    for (int i = 0; i < depth; ++i) sink_.put("  ");
  }

  // Between items: a comma, and in the pretty style a new indented line.
  void separator(bool first, int depth) {
    if (!first) sink_.put(',');
    if (pretty_) newline(depth);
  }

  void array(const Json::array_t& items, int depth) {
    sink_.put('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      separator(i == 0, depth + 1);
      value(items[i], depth + 1);
    }
    if (pretty_ && !items.empty()) newline(depth);
    sink_.put(']');
  }

  void member(const Json::object_t::value_type& item, bool first, int depth) {
    separator(first, depth + 1);
    string(item.first);
    sink_.put(pretty_ ? std::string_view(": ") : std::string_view(":"));
    value(item.second, depth + 1);
  }

  void object(const Json::object_t& items, int depth) {
    sink_.put('{');
    if (order_ == KeyOrder::Ascending && items.size() > 1) {
      std::vector<const Json::object_t::value_type*> sorted;
      sorted.reserve(items.size());
      for (const auto& item : items) sorted.push_back(&item);
      // std::string compares as unsigned bytes, which is the order wanted here.
      std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      for (std::size_t i = 0; i < sorted.size(); ++i) member(*sorted[i], i == 0, depth);
    } else {
      bool first = true;
      for (const auto& item : items) {
        member(item, first, depth);
        first = false;
      }
    }
    if (pretty_ && !items.empty()) newline(depth);
    sink_.put('}');
  }

  Sink& sink_;
  bool pretty_;
  KeyOrder order_;
};

// The length of a string's text, quotes and escapes included.
std::size_t string_text_length(std::string_view s) {
  CountSink sink;
  Layout<CountSink>(sink, JsonStyle::Compact, KeyOrder::AsStored).string(s);
  return sink.count;
}

// Takes `bytes` from `left`; false once there is not enough.
bool take(std::size_t& left, std::size_t bytes) {
  if (bytes > left) return false;
  left -= bytes;
  return true;
}

// Takes a string's text from `left`. One longer than what is left is
// refused before it is read, so no more than `left` bytes are ever read.
bool take_string(std::size_t& left, std::string_view s) {
  return s.size() < left && take(left, string_text_length(s));
}

// Takes the compact text of `v` from `left`, item by item: every step takes
// at least a byte, so the walk ends within `left` steps.
bool take_value(std::size_t& left, const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return take_string(left, v.get_ref<const Json::string_t&>());
    case Json::value_t::array: {
      if (!take(left, 2)) return false;
      bool first = true;
      for (const Json& item : v.get_ref<const Json::array_t&>()) {
        if ((!first && !take(left, 1)) || !take_value(left, item)) return false;
        first = false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (!take(left, 2)) return false;
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
        if ((!first && !take(left, 1)) || !take_string(left, key) || !take(left, 1) || !take_value(left, item)) return false;
        first = false;
      }
      return true;
    }
    default:
      // Numbers, literals and pre-written text: short, or known in one step.
      return take(left, json_byte_count(v));
  }
}

}  // namespace

bool json_text_at_most(const Json& value, std::size_t limit) {
  std::size_t left = limit;
  return take_value(left, value);
}

void append_json(std::string& out, const Json& value, JsonStyle style, KeyOrder order) {
  AppendSink sink{out};
  Layout<AppendSink>(sink, style, order).value(value, 0);
}

std::string write_json(const Json& value, JsonStyle style, KeyOrder order) {
  std::string out;
  append_json(out, value, style, order);
  return out;
}

std::size_t json_byte_count(const Json& value, JsonStyle style, KeyOrder order) {
  CountSink sink;
  Layout<CountSink>(sink, style, order).value(value, 0);
  return sink.count;
}

}  // namespace velmora::core
