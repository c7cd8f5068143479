// Compact JSON text of a value, byte for byte what
// value.dump(-1, ' ', false, error_handler_t::replace) gives, written
// straight into a buffer: runs of plain bytes are copied whole instead of one
// at a time, and a writer with a limit keeps only the beginning of a long text
// while counting all of it.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nalvo {

class CompactJsonWriter {
 public:
  // Appends to `out` until it holds `limit` bytes; the rest is only counted.
  explicit CompactJsonWriter(std::string& out, std::size_t limit = std::numeric_limits<std::size_t>::max())
      : out_(out), limit_(limit) {}

  void write(const nlohmann::json& value);
  void write_string(const std::string& text);
  // The bytes as a JSON string, quotes, backslashes and controls escaped and
  // the rest kept as it is, valid UTF-8 or not.
  void write_escaped(std::string_view bytes);
  void raw(const char* p, std::size_t n);

  // Bytes of everything written so far, kept or not.
  std::size_t total() const { return total_; }

 private:
  std::string& out_;
  std::size_t limit_;
  std::size_t total_ = 0;
};

// Appends the compact JSON text of `value` to `out`.
inline void append_compact_json(std::string& out, const nlohmann::json& value) { CompactJsonWriter(out).write(value); }

}  // namespace nalvo
