// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), written
// once for the credential store, the screenshots of both desktop programs and
// anything else that needs it. Header-only, so the macOS program built on its
// own uses it too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nalvo {

inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The Base64 of whole groups of 3 bytes: 4 characters a group.
inline void base64_groups(const std::uint8_t* in, std::size_t groups, char* out) {
  for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    out[0] = kBase64Alphabet[v >> 18];
    out[1] = kBase64Alphabet[(v >> 12) & 63];
    out[2] = kBase64Alphabet[(v >> 6) & 63];
    out[3] = kBase64Alphabet[v & 63];
  }
}

// Base64 text appended to a string as the bytes come, carrying up to two
// bytes from one piece to the next. Encoded through a small block on the
// stack, so the string's new part is written once, never zero-filled first.
class Base64Appender {
 public:
  explicit Base64Appender(std::string& out) : out_(out) {}

  void write(const std::uint8_t* data, std::size_t size) {
    if (carried_ > 0) {
      while (carried_ < 3 && size > 0) {
        carry_[carried_++] = *data++;
        --size;
      }
      if (carried_ < 3) return;
      char quad[4];
      base64_groups(carry_, 1, quad);
      out_.append(quad, 4);
      carried_ = 0;
    }
    append_groups(data, size / 3);
    const std::size_t rest = size % 3;
    for (std::size_t i = 0; i < rest; ++i) carry_[i] = data[size - rest + i];
    carried_ = rest;
  }

  // The last group, padded with "=".
  void finish() {
    if (carried_ == 0) return;
    std::uint8_t last[3] = {carry_[0], carried_ > 1 ? carry_[1] : std::uint8_t{0}, 0};
    char quad[4];
    base64_groups(last, 1, quad);
    quad[3] = '=';
    if (carried_ == 1) quad[2] = '=';
    out_.append(quad, 4);
    carried_ = 0;
  }

 private:
  void append_groups(const std::uint8_t* data, std::size_t groups) {
    constexpr std::size_t kBlockGroups = 1024;
    char block[kBlockGroups * 4];
    while (groups > 0) {
      const std::size_t n = std::min(groups, kBlockGroups);
      base64_groups(data, n, block);
      out_.append(block, n * 4);
      data += n * 3;
      groups -= n;
    }
  }

  std::string& out_;
  std::uint8_t carry_[3] = {};
  std::size_t carried_ = 0;
};

// Appends the Base64 text of the bytes to out.
inline void base64_append(std::string& out, const void* data, std::size_t size) {
  out.reserve(out.size() + (size + 2) / 3 * 4);
  Base64Appender appender(out);
  appender.write(static_cast<const std::uint8_t*>(data), size);
  appender.finish();
}

inline std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes.data(), bytes.size());
  return out;
}

// nullopt for text that is not standard padded Base64.
inline std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int a = val(text[i]), b = val(text[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    int c = -1, d = -1;
    if (text[i + 2] == '=') {
      if (!last || text[i + 3] != '=') return std::nullopt;
    } else {
      c = val(text[i + 2]);
      if (c < 0) return std::nullopt;
      if (text[i + 3] == '=') {
        if (!last) return std::nullopt;
      } else {
        d = val(text[i + 3]);
        if (d < 0) return std::nullopt;
      }
    }
    const unsigned v = (a << 18) | (b << 12) | ((c < 0 ? 0 : c) << 6) | (d < 0 ? 0 : d);
    out += static_cast<char>((v >> 16) & 0xFF);
    if (c >= 0) out += static_cast<char>((v >> 8) & 0xFF);
    if (d >= 0) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace nalvo
