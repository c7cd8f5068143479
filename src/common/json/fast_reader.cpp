#include "common/json/fast_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/json/lexer.h"
#include "common/json/outside.h"
#include "common/utf8.h"

namespace nalvo {
namespace {

using Json = nlohmann::json;

// Builds library values as the lexer reads them.
struct ValueSink {
  bool null(Json& v) { return v = nullptr, true; }
  bool boolean(Json& v, bool b) { return v = b, true; }
  bool string(Json& v, std::string&& s) { return v = std::move(s), true; }
  bool begin_array(Json& v) { return v = Json::array(), true; }
  bool push(Json& array, Json&& item) {
    array.get_ref<Json::array_t&>().push_back(std::move(item));
    return true;
  }
  bool begin_object(Json& v) { return v = Json::object(), true; }
  bool member(Json& object, std::string&& key, Json&& item) {
    object.get_ref<Json::object_t&>()[std::move(key)] = std::move(item);  // a repeated key: the last one holds
    return true;
  }
  void end(Json&, std::size_t) {}

  bool number(Json& out, std::string_view text, const json::NumberToken& n) {
    const char* start = text.data();
    const char* end = start + text.size();
    // Integers as the library keeps them; one too large for 64 bits is a double.
    if (n.integer) {
      if (n.negative) {
        std::int64_t v;
        if (auto r = std::from_chars(start, end, v); r.ec == std::errc() && r.ptr == end) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v;
        if (auto r = std::from_chars(start, end, v); r.ec == std::errc() && r.ptr == end) {
          out = v;
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(start, end, d);
    if (r.ec == std::errc() && r.ptr == end && std::isfinite(d)) {
      out = d;
      return true;
    }
    if (r.ec != std::errc::result_out_of_range) return false;
    // Past a double's range: too large is refused, too small is zero, as the
    // library has it; its own reading settles which.
    auto v = Json::parse(start, end, nullptr, false);
    if (v.is_discarded()) return false;
    out = std::move(v);
    return true;
  }
};

}  // namespace

std::optional<nlohmann::json> parse_line_json(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  ValueSink sink;
  Json v;
  if (!json::Lexer<Json, ValueSink>(text, sink, {.max_depth = kMaxJsonDepth, .skip_bom = true}).document(v))
    return std::nullopt;
  return v;
}

}  // namespace nalvo
