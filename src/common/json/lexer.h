// The one walk over JSON text under both readers: the grammar, strings,
// numbers and literals. What the walk builds is up to a sink, so the fast
// reader makes library values and the strict one keeps the document as
// written; a fault is named with the byte offset just past what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/utf8.h"

namespace nalvo::json {

enum class Fault {
  None,
  EofValue,
  ExpectedValue,
  TrailingCharacters,
  InvalidNumber,
  EofString,
  ControlCharacter,
  InvalidEscape,
  LoneSurrogate,
  EndOfHexEscape,
  EofList,
  ExpectedCommaOrBracket,
  TrailingComma,
  EofObject,
  KeyNotString,
  ExpectedColon,
  ExpectedCommaOrBrace,
  TooDeep,
  Refused,  // the sink would not take a value
};

// A number's text, as `text.substr(begin, end - begin)`.
struct NumberToken {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool negative = false;
  bool integer = true;  // no fraction and no exponent
};

struct LexOptions {
  int max_depth;          // arrays and objects nested at most this deep
  bool skip_bom = false;  // a leading byte order mark is passed over
};

// Bytes a string holds as they are: not the quote, the backslash or a control.
struct PlainBytes {
  bool on[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 256; ++c) on[c] = true;
    on[static_cast<unsigned char>('"')] = on[static_cast<unsigned char>('\\')] = false;
  }
};
inline constexpr PlainBytes kPlain;

// A Sink has, each returning false to refuse:
//   null(Node&), boolean(Node&, bool), string(Node&, std::string&&),
//   number(Node&, std::string_view text, const NumberToken&),
//   begin_array(Node&), push(Node& array, Node&& item),
//   begin_object(Node&), member(Node& object, std::string&& key, Node&& value),
// and end(Node&, std::size_t offset) once each value is whole.
// Recursion stops at max_depth levels: safe on any thread.
template <class Node, class Sink>
class Lexer {
 public:
  Lexer(std::string_view text, Sink& sink, LexOptions options) : t_(text), sink_(sink), opt_(options) {}

  // One value and nothing around it but blanks, tabs, line feeds and carriage returns.
  bool document(Node& out) {
    if (opt_.skip_bom && t_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    if (i_ != t_.size()) {
      ++i_;
      return fail(Fault::TrailingCharacters);
    }
    return true;
  }

  Fault fault() const { return fault_; }
  // Bytes read when the fault was found, the one at fault included.
  std::size_t fault_offset() const { return fault_at_; }

 private:
  std::string_view t_;
  Sink& sink_;
  LexOptions opt_;
  std::size_t i_ = 0;
  Fault fault_ = Fault::None;
  std::size_t fault_at_ = 0;

  bool fail(Fault f) {
    fault_ = f;
    fault_at_ = i_;
    return false;
  }
  bool more() const { return i_ < t_.size(); }
  char peek() const { return t_[i_]; }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (!more()) return fail(Fault::EofValue);
      if (t_[i_++] != c) return fail(Fault::ExpectedValue);
    }
    return true;
  }

  bool value(Node& v, int depth) {
    if (!more()) return fail(Fault::EofValue);
    const char c = peek();
    bool ok;
    switch (c) {
      case 'n': ok = literal("null") && (sink_.null(v) || fail(Fault::Refused)); break;
      case 't': ok = literal("true") && (sink_.boolean(v, true) || fail(Fault::Refused)); break;
      case 'f': ok = literal("false") && (sink_.boolean(v, false) || fail(Fault::Refused)); break;
      case '"': {
        std::string s;
        ok = string(s) && (sink_.string(v, std::move(s)) || fail(Fault::Refused));
        break;
      }
      case '[':
      case '{':
        if (depth + 1 > opt_.max_depth) {
          ++i_;
          return fail(Fault::TooDeep);
        }
        ok = c == '[' ? array(v, depth + 1) : object(v, depth + 1);
        break;
      default:
        if (c != '-' && !digit(c)) {
          ++i_;
          return fail(Fault::ExpectedValue);
        }
        ok = number(v);
    }
    if (!ok) return false;
    sink_.end(v, i_);
    return true;
  }

  // At least one digit. Where there is none the byte is read, and a text
  // that ends there counts as ending early.
  bool digits() {
    if (more() && digit(peek())) {
      while (more() && digit(peek())) ++i_;
      return true;
    }
    if (more()) ++i_;
    return fail(more() ? Fault::InvalidNumber : Fault::EofValue);
  }

  bool number(Node& v) {
    NumberToken n;
    n.begin = i_;
    if (peek() == '-') {
      n.negative = true;
      ++i_;
    }
    if (!more()) return fail(Fault::EofValue);
    if (peek() == '0')
      ++i_;
    else if (!digits())
      return false;
    if (more() && peek() == '.') {
      n.integer = false;
      ++i_;
      if (!digits()) return false;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      n.integer = false;
      ++i_;
      if (more() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digits()) return false;
    }
    n.end = i_;
    return sink_.number(v, t_.substr(n.begin, n.end - n.begin), n) || fail(Fault::Refused);
  }

  bool hex4(std::uint32_t& cp) {
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (!more()) return fail(Fault::EofString);
      const char c = t_[i_++];
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail(Fault::InvalidEscape);
      cp = cp << 4 | d;
    }
    return true;
  }

  // Runs of plain bytes are copied whole, so long texts cost little more than a copy.
  bool string(std::string& s) {
    ++i_;  // the opening quote
    for (;;) {
      const std::size_t run = i_;
      while (more() && kPlain.on[static_cast<unsigned char>(peek())]) ++i_;
      s.append(t_.data() + run, i_ - run);
      if (!more()) return fail(Fault::EofString);
      const char c = t_[i_++];
      if (c == '"') return true;
      if (c != '\\') return fail(Fault::ControlCharacter);
      if (!more()) return fail(Fault::EofString);
      switch (t_[i_++]) {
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
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(Fault::LoneSurrogate);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!more() || peek() != '\\') return fail(Fault::EndOfHexEscape);
            ++i_;
            if (!more() || peek() != 'u') return fail(Fault::EndOfHexEscape);
            ++i_;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(Fault::LoneSurrogate);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(s, cp);
          break;
        }
        default: return fail(Fault::InvalidEscape);
      }
    }
  }

  // Past the opening bracket; true when the closing one follows at once.
  bool empty_after_open(char close) {
    ++i_;
    skip_space();
    if (more() && peek() == close) {
      ++i_;
      return true;
    }
    return false;
  }

  bool array(Node& v, int depth) {
    if (!sink_.begin_array(v)) return fail(Fault::Refused);
    if (empty_after_open(']')) return true;
    for (;;) {
      Node item;
      skip_space();
      if (!value(item, depth)) return false;
      if (!sink_.push(v, std::move(item))) return fail(Fault::Refused);
      skip_space();
      if (!more()) return fail(Fault::EofList);
      const char c = t_[i_++];
      if (c == ']') return true;
      if (c != ',') return fail(Fault::ExpectedCommaOrBracket);
      skip_space();
      if (more() && peek() == ']') {
        ++i_;
        return fail(Fault::TrailingComma);
      }
    }
  }

  bool object(Node& v, int depth) {
    if (!sink_.begin_object(v)) return fail(Fault::Refused);
    if (empty_after_open('}')) return true;
    for (;;) {
      skip_space();
      if (!more()) return fail(Fault::EofObject);
      if (peek() != '"') {
        const bool trailing = t_[i_++] == '}';
        return fail(trailing ? Fault::TrailingComma : Fault::KeyNotString);
      }
      std::string key;
      if (!string(key)) return false;
      skip_space();
      if (!more()) return fail(Fault::EofObject);
      if (t_[i_++] != ':') return fail(Fault::ExpectedColon);
      skip_space();
      Node item;
      if (!value(item, depth)) return false;
      if (!sink_.member(v, std::move(key), std::move(item))) return fail(Fault::Refused);
      skip_space();
      if (!more()) return fail(Fault::EofObject);
      const char c = t_[i_++];
      if (c == '}') return true;
      if (c != ',') return fail(Fault::ExpectedCommaOrBrace);
    }
  }
};

}  // namespace nalvo::json
