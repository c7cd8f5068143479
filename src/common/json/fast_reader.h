// The JSON value of one engine line, read in one pass.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nalvo {

// The same value as parse_outside_json gives, and nothing wherever it gives
// nothing: nesting past kMaxJsonDepth, text that is not one JSON value, bytes
// that are not UTF-8, a number too large for a double. Like it, a leading byte
// order mark is skipped, of repeated keys the last is kept, and integers are
// kept as the library keeps them (unsigned when not negative). Runs of plain
// string bytes are copied whole, so long texts cost little more than a copy.
// No recursion past kMaxJsonDepth levels: safe on any thread.
std::optional<nlohmann::json> parse_line_json(std::string_view text);

}  // namespace nalvo
