// JSON that arrives from outside the program (engine lines, action replies, page
// payloads, stored files, fetched documents). Text nested past a fixed depth is
// refused before it is parsed, so no recursive walk of the value (parse, dump,
// masking, comparison) can run out of stack, on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nalvo {

// Far deeper than anything a peer of ours sends, shallow enough for any thread.
inline constexpr int kMaxJsonDepth = 128;

// Where the first array or object that opens more than `max_depth` levels
// deep begins in `text`, or npos where none does. Brackets inside strings
// don't count. Malformed text may pass: the parser judges it.
inline std::size_t json_too_deep_at(std::string_view text, int max_depth = kMaxJsonDepth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return std::string_view::npos;
}

// True when no array or object in `text` opens more than `max_depth` levels deep.
inline bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth) {
  return json_too_deep_at(text, max_depth) == std::string_view::npos;
}

// The parsed value, or nothing when `text` is not one JSON value or nests too deep.
inline std::optional<nlohmann::json> parse_outside_json(std::string_view text,
                                                        int max_depth = kMaxJsonDepth) {
  if (!json_depth_within(text, max_depth)) return std::nullopt;
  nlohmann::json v = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

}  // namespace nalvo
