// A strict reader of JSON text for documents whose rules a lenient parser
// would hide: it keeps members in their order with repeats, numbers as
// written, and where each value ended, so the caller can refuse duplicates and
// inexact integers and say where.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace nalvo {

struct TextPos {
  std::size_t line = 1;
  std::size_t column = 0;  // bytes of the line read so far
};
// " at line L column C"
std::string at(TextPos p);

struct JNode {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's value, or a number as written
  std::vector<JNode> items;
  std::vector<std::pair<std::string, JNode>> members;  // in document order, repeats kept
  TextPos end;                                          // just after the value
};

// One JSON value in strict syntax: no byte-order mark, comments, trailing
// commas or other text around it but blanks, tabs, line feeds and carriage
// returns; arrays and objects nested at most `max_depth` levels. The error
// says what is wrong and ends with its position.
Result<JNode> parse_strict_json(std::string_view text, int max_depth);

// The value as compact JSON text, string bytes as they are.
std::string compact_json(const JNode& v);

}  // namespace nalvo
