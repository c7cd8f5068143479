/*
 * Turns one line of request text into an action name with typed parameters, and turns a response
 * back into one line of JSON. Reading checks nesting depth first, then parses, then checks the
 * shape, and finally converts each parameter recursively into the variant wrapper. Writing walks
 * the same wrapper in the other direction. Failures travel as Result values, and the final line
 * writer turns a failed conversion into an error line, so a caller gets a line in either case. The
 * lookups at the end only read the decoded parameters.
 */
#include "types.h"

#include <cmath>
#include <limits>

#include "common/json/outside.h"
#include "protocol/protocol.h"

namespace kinevo {

using nalvo::make_error;
using Json = nlohmann::json;

Result<AnyCodable> AnyCodable::from_json(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return AnyCodable(nullptr);
    case Json::value_t::boolean:
      return AnyCodable(json.get<bool>());
    // The parser uses this kind for negative integers; a non-negative one such as 1 arrives as
    // number_unsigned below.
    case Json::value_t::number_integer:
      return AnyCodable(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = json.get<std::uint64_t>();
      // Up to 9223372036854775807 the value fits a signed 64-bit integer and stays exact. Anything
      // above becomes a double and may be rounded: 18446744073709551615 turns into 2 to the power
      // 64.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return AnyCodable(static_cast<std::int64_t>(u));
      return AnyCodable(static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return AnyCodable(json.get<double>());
    case Json::value_t::string:
      return AnyCodable(json.get<std::string>());
    case Json::value_t::array: {
      Array a;
      a.reserve(json.size());
      for (const Json& e : json) {
        auto v = from_json(e);
        // The first unreadable element fails the whole array, and likewise the whole object below;
        // no partial value is returned.
        if (!v) return v;
        a.push_back(std::move(*v));
      }
      return AnyCodable(std::move(a));
    }
    case Json::value_t::object: {
      Object o;
      for (auto it = json.begin(); it != json.end(); ++it) {
        auto v = from_json(it.value());
        if (!v) return v;
        o.insert_or_assign(it.key(), std::move(*v));
      }
      return AnyCodable(std::move(o));
    }
    // Reached by the library's binary and discarded kinds, which parsing JSON text into a value
    // does not produce.
    default:
      return make_error("The data couldn't be read because it isn't in the correct format: AnyCodable: unsupported type");
  }
}

Result<Json> AnyCodable::to_json() const {
  // One overload for each alternative of the variant; arrays and objects recurse through to_json
  // of their elements.
  struct Visitor {
    Result<Json> operator()(std::nullptr_t) const { return Json(nullptr); }
    Result<Json> operator()(bool b) const { return Json(b); }
    Result<Json> operator()(std::int64_t i) const { return Json(i); }
    Result<Json> operator()(double d) const {
      // JSON has no notation for NaN or infinity, and the library would silently write null, so
      // the value is refused here instead.
      if (!std::isfinite(d))
        return make_error("Invalid floating-point value (" + std::string(std::isnan(d) ? "nan" : d > 0 ? "inf" : "-inf") +
                          ") cannot be written as JSON");
      return Json(d);
    }
    Result<Json> operator()(const std::string& s) const { return Json(s); }
    Result<Json> operator()(const Array& a) const {
      Json out = Json::array();
      for (const AnyCodable& e : a) {
        auto j = e.to_json();
        if (!j) return j;
        out.push_back(std::move(*j));
      }
      return out;
    }
    Result<Json> operator()(const Object& o) const {
      Json out = Json::object();
      for (const auto& [k, v] : o) {
        auto j = v.to_json();
        if (!j) return j;
        out[k] = std::move(*j);
      }
      return out;
    }
  };
  return std::visit(Visitor{}, value);
}

namespace {

// The reader's own wording, without its "[json.exception...] " tag.
std::string reader_description(const std::exception& e) {
  std::string what = e.what();
  if (!what.empty() && what[0] == '[') {
    auto close = what.find("] ");
    if (close != std::string::npos) return what.substr(close + 2);
  }
  return what;
}

}  // namespace

Result<ActionRequest> ActionRequest::from_json_text(std::string_view text) {
  // Has to come before parsing and conversion, because AnyCodable::from_json recurses once per
  // level and deep input would use up the stack.
  if (!nalvo::json_depth_within(text))
    return make_error("The data is nested deeper than " + std::to_string(nalvo::kMaxJsonDepth) + " levels");
  Json json;
  try {
    json = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Catching the base class covers syntax errors as well as numbers too large for a double.
    return make_error(reader_description(e));
  }
  if (!json.is_object()) return make_error("Expected to decode an object but found " + std::string(json.type_name()));
  // Only "action" and "params" are looked up; other members of the request are ignored.
  ActionRequest request;
  auto action = json.find("action");
  if (action == json.end()) return make_error("No value associated with key \"action\"");
  if (!action->is_string())
    return make_error("Expected to decode a string for key \"action\" but found " + std::string(action->type_name()));
  request.action = action->get<std::string>();
  auto params = json.find("params");
  if (params != json.end() && !params->is_null()) {
    if (!params->is_object())
      return make_error("Expected to decode an object for key \"params\" but found " +
                        std::string(params->type_name()));
    auto decoded = AnyCodable::from_json(*params);
    if (!decoded) return make_error(decoded.error());
    // The pointer can't be null: params was checked to be an object, and from_json turns an object
    // into the Object alternative.
    request.params = std::move(*std::get_if<Params>(&decoded->value));
  }
  return request;
}

Result<Json> ActionResponse::to_json() const {
  Json out = ok ? nalvo::protocol::ok_result() : Json{{"ok", false}};
  if (error) out["error"] = *error;
  if (data) {
    // The map is copied into a wrapper so that the recursive writer can be reused for the top
    // level.
    auto d = AnyCodable(*data).to_json();
    if (!d) return d;
    out["data"] = std::move(*d);
  }
  return out;
}

std::string ActionResponse::to_line() const {
  // Texts that reach a result are valid UTF-8 already; replacing is the last
  // guard, so that writing never throws.
  auto dump = [](const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); };
  auto json = to_json();
  if (json) return dump(*json);
  return dump(nalvo::protocol::error_result("Failed to encode response: " + json.error()));
}

const AnyCodable* find_param(const std::optional<Params>& params, std::string_view key) {
  if (!params) return nullptr;
  // The map's default comparison takes only std::string, hence the temporary key. The returned
  // pointer refers into the caller's params and lasts only as long as that entry does.
  auto it = params->find(std::string(key));
  return it == params->end() ? nullptr : &it->second;
}

std::optional<std::string> string_param(const std::optional<Params>& params, std::string_view key) {
  const AnyCodable* v = find_param(params, key);
  if (!v) return std::nullopt;
  if (const auto* s = v->as<std::string>()) return *s;
  return std::nullopt;
}

bool params_absent_or_empty(const std::optional<Params>& params) { return !params || params->empty(); }

}  // namespace kinevo
