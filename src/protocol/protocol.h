// The desktop action protocol shared by the Windows actions and the macOS
// program: the result envelope, the parameter readers, the position rule and
// the saturating conversions. Portable; no platform headers.
//
// Request: {"action": name, "params": object}. Result ("ActionResponse"):
// {"ok": bool, "error": text only when ok is false, "data": object only when
// the action returns data}. nlohmann::json objects keep their keys in
// ascending byte order, so every result built here is written sorted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nalvo::protocol {

using Json = nlohmann::json;

// The twelve action names, compared exactly.
inline constexpr std::string_view kActionNames[] = {
    "screenshot", "click",  "right_click", "type",     "press",           "press_combination",
    "scroll",     "drag",   "move",        "open_app", "run_applescript", "check_permissions"};

// {"ok":true}
Json ok_result();
// {"data":data,"ok":true}; data must be an object.
Json ok_result(Json data);
// {"error":message,"ok":false}
Json error_result(std::string message);

// Parameter readers. A params value that is not an object has no members, so
// every lookup in it finds nothing.

// A text parameter: only a JSON string counts.
std::optional<std::string> read_text(const Json& params, std::string_view key);

// A position whose every element must be a number, at least two of them
// (click, right_click, move, scroll). Integers are converted to double.
std::optional<std::vector<double>> read_strict_position(const Json& params, std::string_view key);

// A position array whose non-number elements are skipped (drag). nullopt when
// the parameter is missing or not an array; the list may then hold fewer than
// two numbers, which the caller reports as its own error.
std::optional<std::vector<double>> read_lenient_position(const Json& params, std::string_view key);

// An integer amount: a JSON integer within the signed 64-bit range. Anything
// else (a fraction, a whole number written as a float, a number beyond that
// range, a string) gives nullopt.
std::optional<std::int64_t> read_integer(const Json& params, std::string_view key);

struct Fraction {
  double x = 0;
  double y = 0;
};

// The position rule: when either coordinate is above 1 the pair is on the
// 0-1000 scale and both are divided by 1000, else both are fractions. Taking
// either coordinate (not both) keeps edge points such as [0, 500] on screen.
// numbers must hold at least two elements; the rest are ignored.
Fraction to_fraction(const std::vector<double>& numbers);

struct PixelPoint {
  double x = 0;
  double y = 0;
};

// The fraction times the screen size in pixels. Not held inside the screen.
PixelPoint to_pixels(const std::vector<double>& numbers, int screen_width, int screen_height);

// Truncation toward zero to a signed 32-bit integer, saturating at its limits;
// NaN gives 0.
std::int32_t saturate_i32(double v);
// The same to a signed 64-bit integer.
std::int64_t saturate_i64(double v);
// Narrowing of a 64-bit integer to 32 bits, saturating instead of wrapping.
std::int32_t saturate_i32(std::int64_t v);

}  // namespace nalvo::protocol
