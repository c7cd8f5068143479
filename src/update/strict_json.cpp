#include "update/strict_json.h"

#include "common/json_in.h"
#include "common/utf8.h"

namespace nalvo::update {
namespace {

class Reader {
 public:
  Reader(std::string_view t, int max_depth) : t_(t), max_depth_(max_depth) {}

  Result<JNode> document() {
    skip_ws();
    if (i_ == t_.size()) return fail("EOF while parsing a value");
    JNode v;
    if (!value(v, 0)) return make_error(error_);
    skip_ws();
    if (i_ != t_.size()) {
      advance();
      return fail("trailing characters");
    }
    return v;
  }

 private:
  std::string_view t_;
  int max_depth_;
  std::size_t i_ = 0;
  TextPos pos_;
  std::string error_;

  void advance() {
    if (t_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 0;
    } else {
      ++pos_.column;
    }
    ++i_;
  }
  bool more() const { return i_ < t_.size(); }
  char peek() const { return t_[i_]; }
  void skip_ws() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }
  Error fail(const std::string& what) { return make_error(what + at(pos_)); }
  bool set_error(const std::string& what) {
    error_ = what + at(pos_);
    return false;
  }

  bool literal(std::string_view word) {
    for (char c : word) {
      if (!more()) return set_error("EOF while parsing a value");
      if (peek() != c) {
        advance();
        return set_error("expected value");
      }
      advance();
    }
    return true;
  }

  bool value(JNode& v, int depth) {
    if (!more()) return set_error("EOF while parsing a value");
    char c = peek();
    switch (c) {
      case 'n':
        v.kind = JNode::Kind::Null;
        if (!literal("null")) return false;
        break;
      case 't':
        v.kind = JNode::Kind::Bool;
        v.boolean = true;
        if (!literal("true")) return false;
        break;
      case 'f':
        v.kind = JNode::Kind::Bool;
        if (!literal("false")) return false;
        break;
      case '"':
        v.kind = JNode::Kind::String;
        if (!string(v.text)) return false;
        break;
      case '[':
      case '{':
        if (depth + 1 > max_depth_) {
          advance();
          return set_error("recursion limit exceeded");
        }
        if (!(c == '[' ? array(v, depth + 1) : object(v, depth + 1))) return false;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          v.kind = JNode::Kind::Number;
          if (!number(v.text)) return false;
          break;
        }
        advance();
        return set_error("expected value");
    }
    v.end = pos_;
    return true;
  }

  bool digits(std::string& out) {
    std::size_t n = 0;
    while (more() && peek() >= '0' && peek() <= '9') out += peek(), advance(), ++n;
    if (n == 0) {
      if (more()) advance();
      return set_error(more() || n ? "invalid number" : "EOF while parsing a value");
    }
    return true;
  }

  bool number(std::string& out) {
    if (peek() == '-') out += '-', advance();
    if (!more()) return set_error("EOF while parsing a value");
    if (peek() == '0') {
      out += '0', advance();
    } else if (!digits(out)) {
      return false;
    }
    if (more() && peek() == '.') {
      out += '.', advance();
      if (!digits(out)) return false;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      out += peek(), advance();
      if (more() && (peek() == '+' || peek() == '-')) out += peek(), advance();
      if (!digits(out)) return false;
    }
    return true;
  }

  bool hex4(unsigned& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (!more()) return set_error("EOF while parsing a string");
      char c = peek();
      advance();
      unsigned d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return set_error("invalid escape");
      v = v * 16 + d;
    }
    return true;
  }

  bool string(std::string& out) {
    advance();  // the opening quote
    for (;;) {
      if (!more()) return set_error("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(peek());
      advance();
      if (c == '"') return true;
      if (c < 0x20) return set_error("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (!more()) return set_error("EOF while parsing a string");
      char e = peek();
      advance();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (!more() || peek() != '\\') return set_error("unexpected end of hex escape");
            advance();
            if (!more() || peek() != 'u') return set_error("unexpected end of hex escape");
            advance();
            unsigned lo;
            if (!hex4(lo)) return false;
            if (lo < 0xDC00 || lo > 0xDFFF) return set_error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return set_error("invalid escape");
      }
    }
  }

  bool array(JNode& v, int depth) {
    v.kind = JNode::Kind::Array;
    advance();
    skip_ws();
    if (more() && peek() == ']') {
      advance();
      return true;
    }
    for (;;) {
      JNode item;
      skip_ws();
      if (!value(item, depth)) return false;
      v.items.push_back(std::move(item));
      skip_ws();
      if (!more()) return set_error("EOF while parsing a list");
      char c = peek();
      advance();
      if (c == ']') return true;
      if (c != ',') return set_error("expected `,` or `]`");
      skip_ws();
      if (more() && peek() == ']') {
        advance();
        return set_error("trailing comma");
      }
    }
  }

  bool object(JNode& v, int depth) {
    v.kind = JNode::Kind::Object;
    advance();
    skip_ws();
    if (more() && peek() == '}') {
      advance();
      return true;
    }
    for (;;) {
      skip_ws();
      if (!more()) return set_error("EOF while parsing an object");
      if (peek() != '"') {
        bool trailing = peek() == '}';
        advance();
        return set_error(trailing ? "trailing comma" : "key must be a string");
      }
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (!more()) return set_error("EOF while parsing an object");
      if (peek() != ':') {
        advance();
        return set_error("expected `:`");
      }
      advance();
      skip_ws();
      JNode item;
      if (!value(item, depth)) return false;
      v.members.emplace_back(std::move(key), std::move(item));
      skip_ws();
      if (!more()) return set_error("EOF while parsing an object");
      char c = peek();
      advance();
      if (c == '}') return true;
      if (c != ',') return set_error("expected `,` or `}`");
    }
  }
};

void write_string(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void write(std::string& out, const JNode& v) {
  switch (v.kind) {
    case JNode::Kind::Null: out += "null"; break;
    case JNode::Kind::Bool: out += v.boolean ? "true" : "false"; break;
    case JNode::Kind::Number: out += v.text; break;
    case JNode::Kind::String: write_string(out, v.text); break;
    case JNode::Kind::Array:
      out += '[';
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out += ',';
        write(out, v.items[k]);
      }
      out += ']';
      break;
    case JNode::Kind::Object:
      out += '{';
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        if (k) out += ',';
        write_string(out, v.members[k].first);
        out += ':';
        write(out, v.members[k].second);
      }
      out += '}';
      break;
  }
}

// Where the first bracket past `max_depth` opens.
TextPos too_deep_at(std::string_view text, int max_depth) {
  TextPos p;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
    if (in_string) {
      if (c == '\\' && i + 1 < text.size()) {
        ++i;
        ++p.column;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) break;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return p;
}

}  // namespace

std::string at(TextPos p) { return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column); }

Result<JNode> parse_strict_json(std::string_view text, int max_depth) {
  // Refused before any recursion starts.
  if (!json_depth_within(text, max_depth)) return make_error("recursion limit exceeded" + at(too_deep_at(text, max_depth)));
  return Reader(text, max_depth).document();
}

std::string compact_json(const JNode& v) {
  std::string out;
  write(out, v);
  return out;
}

}  // namespace nalvo::update
