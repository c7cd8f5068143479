/*
 * Checks and fetches single arguments of a page call. The public readers all go through read(),
 * which tells three outcomes apart: a value, a JSON null for an optional argument that is absent
 * or null, and nullopt for a failure. Because read() returns at once when an error is stored, a
 * caller may chain reads and look at the error once. The payload is held by pointer and must
 * outlive the reader.
 */
#include "main/args.h"

#include "common/json_describe.h"

namespace nalvo::main {

ArgReader::ArgReader(std::string command, const std::optional<Json>* payload)
    : cmd_(std::move(command)), payload_(payload) {}

void ArgReader::fail(const char* key, const std::string& detail) {
  error_ = invalid_args(cmd_, key, detail);
}

std::optional<Json> ArgReader::read(const char* key, Kind kind, bool optional) {
  if (error_) return std::nullopt;
  if (!payload_->has_value()) {
    fail(key, "command " + cmd_ + " expected a value for key " + key + " but the IPC call used a bytes payload");
    return std::nullopt;
  }
  const Json& obj = **payload_;
  const Json* v = nullptr;
  // A payload that is not an object counts as having no keys: required arguments fail as missing
  // and optional ones read as null.
  if (obj.is_object()) {
    auto it = obj.find(key);
    if (it != obj.end()) v = &*it;
  }
  if (!v) {
    if (optional) return Json(nullptr);
    fail(key, "command " + cmd_ + " missing required key " + key);
    return std::nullopt;
  }
  if (optional && v->is_null()) return Json(nullptr);
  const char* wanted = "";
  bool ok = false;
  switch (kind) {
    // Any accepts every JSON value, null included, but the key itself must be present.
    case Kind::Any: return *v;
    case Kind::Text: wanted = "a string"; ok = v->is_string(); break;
    case Kind::List: wanted = "a sequence"; ok = v->is_array(); break;
    case Kind::Bool: wanted = "a boolean"; ok = v->is_boolean(); break;
    case Kind::U32:
      wanted = "u32";
      // The stored sign decides which getter is used for the range check. 4294967295 passes;
      // 4294967296 and -1 are reported as an invalid value, while 1.5 is no integer and falls
      // through to the invalid type message.
      if (v->is_number_unsigned() || v->is_number_integer()) {
        bool in_range = v->is_number_unsigned() ? v->get<std::uint64_t>() <= 0xFFFFFFFFull
                                                : (v->get<std::int64_t>() >= 0 && v->get<std::int64_t>() <= 0xFFFFFFFFll);
        if (!in_range) {
          fail(key, "invalid value: " + describe_json_value(*v) + ", expected u32");
          return std::nullopt;
        }
        return Json(static_cast<std::uint32_t>(v->get<std::uint64_t>()));
      }
      break;
  }
  if (!ok) {
    fail(key, "invalid type: " + describe_json_value(*v) + ", expected " + wanted);
    return std::nullopt;
  }
  return *v;
}

std::optional<Json> ArgReader::text(const char* key) { return read(key, Kind::Text, false); }
std::optional<Json> ArgReader::opt_text(const char* key) { return read(key, Kind::Text, true); }
std::optional<Json> ArgReader::list(const char* key) { return read(key, Kind::List, false); }
std::optional<Json> ArgReader::any(const char* key) { return read(key, Kind::Any, false); }
std::optional<Json> ArgReader::u32(const char* key) { return read(key, Kind::U32, false); }
std::optional<Json> ArgReader::opt_u32(const char* key) { return read(key, Kind::U32, true); }
std::optional<Json> ArgReader::boolean(const char* key) { return read(key, Kind::Bool, false); }

}  // namespace nalvo::main
