#include "sidecar/lines.h"

#include <cstdint>
#include <cstring>

namespace nalvo::sidecar {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
std::size_t utf8_seq(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c == 0xE0) n = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) n = 3;
  else if (c == 0xED) n = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) n = 3;
  else if (c == 0xF0) n = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) n = 4;
  else if (c == 0xF4) n = 4, hi = 0x8F;
  else return 0;
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Engine lines are mostly ASCII: eight bytes at a time while no high bit is set.
    std::uint64_t word;
    if (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = utf8_seq(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_seq(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

LineReader::Got LineReader::next(std::string& line) {
  for (;;) {
    std::size_t nl = buf_.find('\n', scanned_);
    if (nl != std::string::npos) {
      bool was_dropping = dropping_;
      if (!dropping_) {
        std::size_t end = nl;
        if (end > start_ && buf_[end - 1] == '\r') --end;
        line.assign(buf_, start_, end - start_);
      }
      dropping_ = false;
      start_ = scanned_ = nl + 1;
      if (start_ > 65536 && start_ * 2 > buf_.size()) {
        buf_.erase(0, start_);
        start_ = scanned_ = 0;
      }
      if (was_dropping) return Got::TooLong;
      return Got::Line;
    }
    scanned_ = buf_.size();
    if (buf_.size() - start_ > max_) {
      // Past the limit: forget the line so far and skip to its end.
      dropping_ = true;
      buf_.clear();
      start_ = scanned_ = 0;
    }
    if (eof_) {
      if (dropping_) {
        dropping_ = false;
        return Got::TooLong;
      }
      if (start_ < buf_.size()) {
        line.assign(buf_, start_, std::string::npos);
        buf_.clear();
        start_ = scanned_ = 0;
        return Got::Line;
      }
      return Got::End;
    }
    if (!chunk_) chunk_ = std::make_unique<char[]>(kChunkBytes);
    auto n = pipe_.read(chunk_.get(), kChunkBytes);
    if (!n.ok()) {
      line = n.error();
      return Got::Error;
    }
    if (n.value() == 0)
      eof_ = true;
    else
      buf_.append(chunk_.get(), n.value());
  }
}

}  // namespace nalvo::sidecar
