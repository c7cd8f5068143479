/*
 * Parses one complete JSON text into an nlohmann value with a strict, hand-written recursive
 * descent. parse_line_json first checks the whole text as UTF-8, then a Reader walks it once from
 * front to back. The reading methods share one cursor and one depth counter; a false from any of
 * them ends the parse, so none restores the cursor or the counter on failure. A partly filled
 * value is dropped and the caller gets nullopt.
 */
#include "sidecar/line_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "common/json_in.h"
#include "common/utf8.h"

namespace nalvo::sidecar {
namespace {

using Json = nlohmann::json;

// Bytes a string holds as they are: not the quote, the backslash or a control.
struct Plain {
  // Bytes from 0x80 up count as plain without a closer look, which relies on the UTF-8 check made
  // before reading starts.
  bool on[256] = {};
  constexpr Plain() {
    for (int c = 0x20; c < 256; ++c) on[c] = true;
    on[static_cast<unsigned char>('"')] = on[static_cast<unsigned char>('\\')] = false;
  }
};
constexpr Plain kPlain;

// Holds pointers into the caller's text, which must outlive it. Good for one text, since the
// cursor only moves forward.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Accepts one leading byte order mark, then exactly one value with white space around it; "{} x"
  // fails because the cursor is not at the end.
  bool whole(Json& out) {
    if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") p_ += 3;
    if (!value(out)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // Does not look at what follows the word: "truex" passes here and fails in the caller, which
  // finds x where a comma, a bracket or the end should be.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // Chooses by the first byte and leaves the cursor on it, so the method called can count on at
  // least one byte being there.
  bool value(Json& out) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(out);
      case '[': return array(out);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      // The comma expression assigns the value and yields true, but only after the word has
      // matched.
      case 't': return literal("true") && (out = true, true);
      case 'f': return literal("false") && (out = false, true);
      case 'n': return literal("null") && (out = nullptr, true);
      // Also takes each byte that can start no value; number refuses it.
      default: return number(out);
    }
  }

  // Expects the cursor on the opening brace. Nesting is counted together with arrays, which bounds
  // the recursion: kMaxJsonDepth open containers pass, one more fails.
  bool object(Json& out) {
    if (++depth_ > kMaxJsonDepth) return false;
    ++p_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    skip_space();
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      skip_space();
      if (p_ == end_ || *p_ != '"') return false;
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      Json v;
      if (!value(v)) return false;
      members[std::move(key)] = std::move(v);  // a repeated key: the last one holds
      skip_space();
      if (p_ == end_) return false;
      // After a comma the loop demands a quote, so {"a":1,} is refused.
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != '}') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  bool array(Json& out) {
    if (++depth_ > kMaxJsonDepth) return false;
    ++p_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      --depth_;
      return true;
    }
    for (;;) {
      Json v;
      if (!value(v)) return false;
      items.push_back(std::move(v));
      skip_space();
      if (p_ == end_) return false;
      // After a comma another value must follow, so [1,] fails when number meets the closing
      // bracket.
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ != ']') return false;
      ++p_;
      --depth_;
      return true;
    }
  }

  // Reads exactly four hex digits in either case, shifting four bits for each: 00e9 gives 0xE9. On
  // failure `cp` may hold part of a value, so callers must not use it.
  bool hex4(std::uint32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      char c = *p_++;
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
      cp = cp << 4 | d;
    }
    return true;
  }

  // Expects the cursor on the opening quote and leaves it after the closing one. Runs of plain
  // bytes are appended in one piece; only the byte that stops a run is examined.
  bool string(std::string& s) {
    ++p_;  // the opening quote
    for (;;) {
      const char* run = p_;
      while (p_ < end_ && kPlain.on[static_cast<unsigned char>(*p_)]) ++p_;
      s.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || p_ == end_) return false;  // a control byte, or a text ending in a backslash
      switch (*p_++) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate first
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(s, cp);
          break;
        }
        default: return false;
      }
    }
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // The grammar is checked by hand before converting, because from_chars is laxer about forms such
  // as leading zeros. For "01" the cursor stops after the 0, and the caller refuses the 1.
  bool number(Json& out) {
    const char* start = p_;
    bool negative = false, integer = true;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    // Integers as the library keeps them; one too large for 64 bits is a double.
    if (integer) {
      // The sign picks the stored type: -5 becomes a signed integer, 5 an unsigned one.
      if (negative) {
        std::int64_t v;
        if (auto r = std::from_chars(start, p_, v); r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v;
        // 18446744073709551615 still fits; one more overflows and falls through to the double
        // below.
        if (auto r = std::from_chars(start, p_, v); r.ec == std::errc() && r.ptr == p_) {
          out = v;
          return true;
        }
      }
    }
    double d;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc() && r.ptr == p_ && std::isfinite(d)) {
      out = d;
      return true;
    }
    if (r.ec != std::errc::result_out_of_range) return false;
    // Past a double's range: too large is refused, too small is zero, as the
    // library has it; its own reading settles which.
    auto v = Json::parse(start, p_, nullptr, false);
    if (v.is_discarded()) return false;
    out = std::move(v);
    return true;
  }

  const char* p_;
  const char* end_;
  // Containers now open; lowered only when one closes properly.
  int depth_ = 0;
};

}  // namespace

// An empty text gives nullopt, while the text null gives a filled optional holding a JSON null, so
// callers must tell the two apart.
std::optional<nlohmann::json> parse_line_json(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  Json v;
  if (!Reader(text).whole(v)) return std::nullopt;
  return v;
}

}  // namespace nalvo::sidecar
