// Helpers of kinevo's tests: a configured stand-in, one request through
// dispatch, and a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame.h"
#include "desktop/stand_in.h"
#include "types.h"

namespace kinevo::test {

using Json = nlohmann::json;

// Pairs the reply with the side effects of one request, so a test can check both what kinevo
// answered and what it did.
struct Outcome {
  Json result;                // the result object as written
  std::vector<Json> events;   // what the stand-in recorded
};

inline Json default_config() {
  return Json{{"display", {{"width", 1920}, {"height", 1080}}}, {"accessibility", true}, {"screenRecording", true}};
}

// The request through dispatch on a stand-in with this configuration.
inline Outcome run(const Json& request, const Json& config = default_config()) {
  auto platform = StandInPlatform::from_config(config);
  // The streamed text is evaluated only when the expectation fails, so the optional is
  // dereferenced only when it holds a reason.
  EXPECT_FALSE(platform->unavailable_reason()) << *platform->unavailable_reason();
  auto decoded = ActionRequest::from_json_text(request.dump());
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  // EXPECT_TRUE does not stop the function; this return keeps a failed decode from being
  // dereferenced and leaves a null result with no events.
  if (!decoded) return {};
  ActionResponse response = dispatch(*decoded, *platform);
  // Parsing the written line back makes tests cover the real serialisation, not just the response
  // object.
  return {Json::parse(response.to_line()), platform->recorded()};
}

inline Json action(const std::string& name, const Json& params) { return Json{{"action", name}, {"params", params}}; }

inline Json failure(const std::string& error) { return Json{{"error", error}, {"ok", false}}; }

inline Json ok_data(const Json& data) { return Json{{"data", data}, {"ok", true}}; }

// Recorded operations, written the way the stand-in writes them.
inline Json warp(double x, double y) { return Json{{"op", "warp"}, {"x", x}, {"y", y}}; }
inline Json sleep_us(long us) { return Json{{"op", "sleep"}, {"us", us}}; }
inline Json mouse(int type, double x, double y, int button) {
  return Json{{"op", "mouse"}, {"type", type}, {"x", x}, {"y", y}, {"button", button}};
}
// Builds on the shorter overload and adds one key, so an event with a click state never compares
// equal to one without it.
inline Json mouse(int type, double x, double y, int button, long click_state) {
  Json e = mouse(type, x, y, button);
  e["clickState"] = click_state;
  return e;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a named, writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "kinevo-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string write(const std::string& name, const std::string& content, bool executable = false) const {
    std::string p = file(name);
    // The temporary stream is destroyed at the end of this statement, so the content is flushed
    // and the file closed before permissions change or the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    if (executable)
      std::filesystem::permissions(p, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    return p;
  }
  // A file that can't be opened reads as an empty string.
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
};

}  // namespace kinevo::test
