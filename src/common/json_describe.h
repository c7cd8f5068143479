// How argument errors name what they found, shared by every command reader:
// "invalid args `key` for command `cmd`: invalid type: string \"a\", expected u32".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nalvo {

// The JSON reader's name for a value, e.g. "integer `5`", "string \"a\"", "map".
inline std::string describe_json_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + v.dump() + "`";
    case T::string: return "string " + v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case T::array: return "sequence";
    case T::object: return "map";
    default: return "value";
  }
}

// "invalid args `key` for command `command`: detail"
inline std::string invalid_args(std::string_view command, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

}  // namespace nalvo
