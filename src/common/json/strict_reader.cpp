/*
 * Parses JSON into a tree that keeps number spellings, repeated keys and the place where each
 * value ends, and writes such a tree back without layout. A depth scan comes first, then the lexer
 * walks the text and hands each piece to a sink that fills the nodes. Byte offsets become lines
 * and columns through a cursor that only moves forward. A refusal becomes an error message with
 * its position.
 */
#include "common/json/strict_reader.h"

#include "common/json/lexer.h"
#include "common/json/outside.h"
#include "common/json/writer.h"

namespace nalvo {
namespace {

using json::Fault;

const char* fault_text(Fault f) {
  switch (f) {
    case Fault::None: return "";
    case Fault::EofValue: return "EOF while parsing a value";
    case Fault::ExpectedValue: return "expected value";
    case Fault::TrailingCharacters: return "trailing characters";
    case Fault::InvalidNumber: return "invalid number";
    case Fault::EofString: return "EOF while parsing a string";
    case Fault::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Fault::InvalidEscape: return "invalid escape";
    case Fault::LoneSurrogate: return "lone leading surrogate in hex escape";
    case Fault::EndOfHexEscape: return "unexpected end of hex escape";
    case Fault::EofList: return "EOF while parsing a list";
    case Fault::ExpectedCommaOrBracket: return "expected `,` or `]`";
    case Fault::TrailingComma: return "trailing comma";
    case Fault::EofObject: return "EOF while parsing an object";
    case Fault::KeyNotString: return "key must be a string";
    case Fault::ExpectedColon: return "expected `:`";
    case Fault::ExpectedCommaOrBrace: return "expected `,` or `}`";
    case Fault::TooDeep: return "recursion limit exceeded";
    case Fault::Refused: return "value refused";
  }
  // Reached only by a value outside the enumerators. With no default case, compilers can warn when
  // a new fault has no text.
  return "";
}

// Line and column of byte offsets asked for in rising order, each found by
// reading on from the last.
class Positions {
 public:
  explicit Positions(std::string_view text) : t_(text) {}
  // Offsets must not pass the end of the text, and one lower than the last just gives the current
  // position again. Columns count bytes, not characters: after a line feed the column is 0, and a
  // two-byte letter then makes it 2.
  TextPos at(std::size_t offset) {
    for (; i_ < offset; ++i_) {
      if (t_[i_] == '\n') {
        ++pos_.line;
        pos_.column = 0;
      } else {
        ++pos_.column;
      }
    }
    return pos_;
  }

 private:
  std::string_view t_;
  std::size_t i_ = 0;
  TextPos pos_;
};

// Keeps the document as written, with where each value ended.
struct NodeSink {
  Positions& positions;

  bool null(JNode& v) { return v.kind = JNode::Kind::Null, true; }
  bool boolean(JNode& v, bool b) {
    v.kind = JNode::Kind::Bool;
    v.boolean = b;
    return true;
  }
  bool string(JNode& v, std::string&& s) {
    v.kind = JNode::Kind::String;
    v.text = std::move(s);
    return true;
  }
  bool number(JNode& v, std::string_view text, const json::NumberToken&) {
    v.kind = JNode::Kind::Number;
    // The spelling is kept and no range is checked, so 1.0 stays 1.0 and 1e400 is accepted.
    v.text = text;
    return true;
  }
  bool begin_array(JNode& v) { return v.kind = JNode::Kind::Array, true; }
  bool push(JNode& array, JNode&& item) {
    array.items.push_back(std::move(item));
    return true;
  }
  bool begin_object(JNode& v) { return v.kind = JNode::Kind::Object, true; }
  bool member(JNode& object, std::string&& key, JNode&& item) {
    // A repeated key is appended as another member, so both values stay, in document order.
    object.members.emplace_back(std::move(key), std::move(item));
    return true;
  }
  // Inner values end before the one around them, so offsets rise as the cursor needs: [1,2] gives
  // 2, 4 and 5. One cursor shared by all nodes reads the text once in total.
  void end(JNode& v, std::size_t offset) { v.end = positions.at(offset); }
};

// Recurses once per level, so the tree's depth sets the stack use; parsed trees are bounded by
// max_depth.
void write(CompactJsonWriter& out, const JNode& v) {
  switch (v.kind) {
    case JNode::Kind::Null: out.raw("null", 4); break;
    case JNode::Kind::Bool: v.boolean ? out.raw("true", 4) : out.raw("false", 5); break;
    case JNode::Kind::Number: out.raw(v.text.data(), v.text.size()); break;
    case JNode::Kind::String: out.write_escaped(v.text); break;
    case JNode::Kind::Array:
      out.raw("[", 1);
      for (std::size_t k = 0; k < v.items.size(); ++k) {
        if (k) out.raw(",", 1);
        write(out, v.items[k]);
      }
      out.raw("]", 1);
      break;
    case JNode::Kind::Object:
      out.raw("{", 1);
      for (std::size_t k = 0; k < v.members.size(); ++k) {
        if (k) out.raw(",", 1);
        out.write_escaped(v.members[k].first);
        out.raw(":", 1);
        write(out, v.members[k].second);
      }
      out.raw("}", 1);
      break;
  }
}

}  // namespace

std::string at(TextPos p) { return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column); }

// The scan runs before the grammar is checked, so text that is both malformed and too deep is
// reported as too deep. The offset passed on is one past the bracket, matching the lexer's way of
// counting the byte at fault.
Result<JNode> parse_strict_json(std::string_view text, int max_depth) {
  // Refused before any recursion starts, at the bracket that goes too deep.
  if (std::size_t deep = json_too_deep_at(text, max_depth); deep != std::string_view::npos)
    return make_error(std::string(fault_text(Fault::TooDeep)) + at(Positions(text).at(deep + 1)));
  Positions ends(text);
  NodeSink sink{ends};
  JNode v;
  // The byte order mark option stays off here, so a leading mark is refused as an unexpected
  // value.
  json::Lexer<JNode, NodeSink> lexer(text, sink, {.max_depth = max_depth});
  // A new cursor reads from the start, at a cost paid only on failure. For [1,] the lexer stops
  // after the closing bracket, at offset 4, and the message says trailing comma.
  if (!lexer.document(v)) return make_error(fault_text(lexer.fault()) + at(Positions(text).at(lexer.fault_offset())));
  return v;
}

std::string compact_json(const JNode& v) {
  std::string out;
  CompactJsonWriter writer(out);
  write(writer, v);
  return out;
}

}  // namespace nalvo
