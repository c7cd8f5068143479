/*
 * Builds the result envelopes, reads typed values out of JSON parameters, and converts positions
 * and numbers. The readers share one lookup and answer nullopt alike for a missing key and a wrong
 * type, so a caller cannot tell the two apart. A position list goes through to_fraction to become
 * pixels; the saturating functions make doubles and wide integers fit a fixed width.
 */
#include "protocol/protocol.h"

#include <cmath>
#include <limits>

namespace nalvo::protocol {

Json ok_result() { return Json{{"ok", true}}; }

Json ok_result(Json data) { return Json{{"data", std::move(data)}, {"ok", true}}; }

Json error_result(std::string message) { return Json{{"error", std::move(message)}, {"ok", false}}; }

namespace {

// The pointer leads into params itself, so it must not outlive that object.
const Json* find_member(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  if (it == params.end()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string> read_text(const Json& params, std::string_view key) {
  const Json* v = find_member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::vector<double>> read_strict_position(const Json& params, std::string_view key) {
  const Json* v = find_member(params, key);
  if (!v || !v->is_array() || v->size() < 2) return std::nullopt;
  std::vector<double> out;
  out.reserve(v->size());
  for (const Json& e : *v) {
    if (!e.is_number()) return std::nullopt;
    out.push_back(e.get<double>());
  }
  return out;
}

std::optional<std::vector<double>> read_lenient_position(const Json& params, std::string_view key) {
  const Json* v = find_member(params, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<double> out;
  for (const Json& e : *v) {
    if (e.is_number()) out.push_back(e.get<double>());
  }
  return out;
}

std::optional<std::int64_t> read_integer(const Json& params, std::string_view key) {
  const Json* v = find_member(params, key);
  if (!v) return std::nullopt;
  // is_number_integer is also true for unsigned values, and the parser stores non-negative
  // integers as unsigned; those must go on to the range check below.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    std::uint64_t u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

Fraction to_fraction(const std::vector<double>& numbers) {
  // at() throws std::out_of_range on a list that is too short, which read_lenient_position can
  // return, so its callers check the size first.
  double x = numbers.at(0);
  double y = numbers.at(1);
  if (x > 1 || y > 1) return {x / 1000.0, y / 1000.0};
  return {x, y};
}

PixelPoint to_pixels(const std::vector<double>& numbers, int screen_width, int screen_height) {
  Fraction f = to_fraction(numbers);
  return {f.x * screen_width, f.y * screen_height};
}

std::int32_t saturate_i32(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // The bound is 2^63, one above the int64 maximum, because a double cannot hold that maximum
  // exactly; 2^63 itself must saturate, as casting it is undefined.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v);
}

std::int32_t saturate_i32(std::int64_t v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace nalvo::protocol
