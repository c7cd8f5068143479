// kinevo's message coding: the request it reads, the result it writes, and the
// JSON value wrapper both are made of.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace kinevo {

using nalvo::Result;

// One JSON value of seven kinds. Objects do not keep the order of their keys.
struct AnyCodable {
  using Array = std::vector<AnyCodable>;
  using Object = std::map<std::string, AnyCodable>;
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object>;

  Value value = nullptr;

  AnyCodable() = default;
  AnyCodable(std::nullptr_t) {}
  AnyCodable(bool b) : value(b) {}
  AnyCodable(std::int64_t i) : value(i) {}
  AnyCodable(std::int32_t i) : value(static_cast<std::int64_t>(i)) {}
  AnyCodable(double d) : value(d) {}
  AnyCodable(std::string s) : value(std::move(s)) {}
  AnyCodable(const char* s) : value(std::string(s)) {}
  AnyCodable(Array a) : value(std::move(a)) {}
  AnyCodable(Object o) : value(std::move(o)) {}

  template <typename T>
  const T* as() const { return std::get_if<T>(&value); }
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }

  // Reading: null, boolean, integer (exactly a signed 64-bit value), other
  // numbers as floating point, string, array, object; the first kind that
  // fits wins. Fails with "AnyCodable: unsupported type" for anything else.
  static Result<AnyCodable> from_json(const nlohmann::json& json);
  // Writing fails on a floating-point value that is not finite.
  Result<nlohmann::json> to_json() const;
};

using Params = AnyCodable::Object;

// {"action": name, "params": object}; params are absent when the key is
// missing or null.
struct ActionRequest {
  std::string action;
  std::optional<Params> params;

  // The text of one request line. Fails with the reader's description when it
  // is not one JSON object, "action" is not a string, "params" is neither an
  // object nor null, or a value in "params" can't be read.
  static Result<ActionRequest> from_json_text(std::string_view text);
};

// {"ok", "error" only when set, "data" only when set}; handlers set error
// exactly when ok is false.
struct ActionResponse {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<Params> data;

  static ActionResponse success() { return {true, std::nullopt, std::nullopt}; }
  static ActionResponse success(Params data) { return {true, std::nullopt, std::move(data)}; }
  static ActionResponse failure(std::string error) { return {false, std::move(error), std::nullopt}; }

  // The result object; keys of every object come out in ascending order.
  Result<nlohmann::json> to_json() const;
  // The compact line without its line feed. A result that can't be written
  // becomes {"error":"Failed to encode response: ...","ok":false}.
  std::string to_line() const;
};

// Parameter lookups shared by the handlers: the member when params are
// present and hold it.
const AnyCodable* find_param(const std::optional<Params>& params, std::string_view key);
// A string parameter; any other kind counts as missing.
std::optional<std::string> string_param(const std::optional<Params>& params, std::string_view key);
// True when params are absent or have no members.
bool params_absent_or_empty(const std::optional<Params>& params);

}  // namespace kinevo
