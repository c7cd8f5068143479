// Decoding of a page call's arguments by key and kind. The first failure wins
// and is kept as the call's answer; later reads return nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nalvo::main {

using Json = nlohmann::json;

class ArgReader {
 public:
  // payload nullopt: the call carried raw bytes.
  ArgReader(std::string command, const std::optional<Json>* payload);

  // Each returns the decoded value as JSON (null for an absent optional), or
  // nullopt after a failure.
  std::optional<Json> text(const char* key);
  std::optional<Json> opt_text(const char* key);
  std::optional<Json> list(const char* key);
  std::optional<Json> any(const char* key);
  std::optional<Json> u32(const char* key);
  std::optional<Json> opt_u32(const char* key);
  std::optional<Json> boolean(const char* key);

  bool failed() const { return error_.has_value(); }
  // "invalid args `key` for command `cmd`: detail"
  const std::string& error() const { return *error_; }

 private:
  enum class Kind { Text, List, Any, U32, Bool };
  std::optional<Json> read(const char* key, Kind kind, bool optional);
  void fail(const char* key, const std::string& detail);

  std::string cmd_;
  const std::optional<Json>* payload_;
  std::optional<std::string> error_;
};

}  // namespace nalvo::main
