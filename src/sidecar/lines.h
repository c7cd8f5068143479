// Line reading from an engine pipe.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace nalvo::sidecar {

// Lines longer than this are dropped rather than collected without bound.
inline constexpr std::size_t kMaxLineBytes = 64u * 1024 * 1024;

class LineReader {
 public:
  enum class Got { Line, TooLong, End, Error };
  explicit LineReader(platform::ReadPipe& pipe, std::size_t max_line = kMaxLineBytes) : pipe_(pipe), max_(max_line) {}
  // The next line without its line feed (and a carriage return right before
  // it); a last line without one is still delivered. TooLong: a line over the
  // limit was skipped. Error: `line` holds the read error's text.
  Got next(std::string& line);

 private:
  // Reads of up to 64 KiB: a busy engine's lines arrive in few system calls.
  static constexpr std::size_t kChunkBytes = 64 * 1024;
  platform::ReadPipe& pipe_;
  std::size_t max_;
  std::unique_ptr<char[]> chunk_;
  std::string buf_;
  std::size_t start_ = 0, scanned_ = 0;
  bool dropping_ = false, eof_ = false;
};

}  // namespace nalvo::sidecar
