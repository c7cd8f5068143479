#include "log/log.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/env.h"
#include "platform/log_file.h"

namespace nalvo::log {

namespace {

const char* level_name(Level level) {
  switch (level) {
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// Bytes that begin something to escape: C0 controls, DEL, the lead byte of
// the C1 controls (U+0080..U+009F) and of the two separators (U+2028, U+2029).
struct Special {
  bool on[256] = {};
  constexpr Special() {
    for (int c = 0; c < 0x20; ++c) on[c] = true;
    on[0x7f] = on[0xc2] = on[0xe2] = true;
  }
};
constexpr Special kSpecial;

void append_u(std::string& out, unsigned code) {
  static const char* hex = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 15];
}

std::uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Lines gathered by a LinesTogether on this thread, for the file in `home`.
struct Gathered {
  std::string home;
  std::string lines;
};
// Set while the outermost LinesTogether of this thread lives, which owns it. A
// plain pointer: the Windows build's runtime runs the destructors of thread
// objects after it has freed their storage, so a thread object that owns
// memory would free it again, from freed memory, at every thread's end.
thread_local Gathered* gathered = nullptr;

void write_gathered() {
  if (!gathered->lines.empty()) (void)platform::append_log_line(gathered->home, gathered->lines);
  gathered->lines.clear();
}

}  // namespace

void append_one_line(std::string& out, std::string_view text) {
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!kSpecial.on[b]) continue;
    std::size_t len = 1;
    unsigned code = b;
    if (b == 0xc2) {
      if (i + 1 >= text.size()) continue;
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      if (b1 < 0x80 || b1 > 0x9f) continue;
      len = 2;
      code = b1;
    } else if (b == 0xe2) {
      if (i + 2 >= text.size() || static_cast<unsigned char>(text[i + 1]) != 0x80) continue;
      const auto b2 = static_cast<unsigned char>(text[i + 2]);
      if (b2 != 0xa8 && b2 != 0xa9) continue;
      len = 3;
      code = 0x2000 + (b2 - 0x80);
    }
    out.append(text.substr(copied, i - copied));
    switch (code) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: append_u(out, code);
    }
    i += len - 1;
    copied = i + 1;
  }
  out.append(text.substr(copied));
}

std::optional<std::string> home() {
  auto h = platform::get_env("HOME");
  if (!h) h = platform::get_env("USERPROFILE");
  return h;
}

std::optional<std::string> app_log_path() {
  auto h = home();
  if (!h) return std::nullopt;
  return platform::log_file_path(*h);
}

std::string format_line(std::uint64_t epoch_ms, Level level, std::string_view tag, std::string_view message) {
  std::string line = std::to_string(epoch_ms);
  line.reserve(line.size() + tag.size() + message.size() + 16);
  line += " [";
  line += level_name(level);
  line += "] [";
  line += tag;
  line += "] ";
  append_one_line(line, message);
  line += '\n';
  return line;
}

LinesTogether::LinesTogether() : outer_(gathered == nullptr) {
  if (outer_) gathered = new Gathered;
}

LinesTogether::~LinesTogether() {
  if (!outer_) return;
  try {
    write_gathered();
  } catch (...) {
  }
  delete std::exchange(gathered, nullptr);
}

void write(Level level, const char* tag, std::string_view message) {
  try {
    if (platform::get_env("NALVO_FILE_LOG") == std::optional<std::string>("0")) return;
    auto h = home();
    if (!h) return;
    std::string line = format_line(now_ms(), level, tag, message);
    if (!gathered) {
      (void)platform::append_log_line(*h, line);
      return;
    }
    if (gathered->home != *h) {
      write_gathered();  // lines for another file go where they belong
      gathered->home = *h;
    }
    gathered->lines += line;
  } catch (...) {
  }
}

void print(std::string_view message) {
  // A program started without standard error just loses the line.
  try {
    std::string line;
    line.reserve(message.size() + 1);
    append_one_line(line, message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
  }
}

void error(const char* tag, std::string_view message) {
  print(message);
  write(Level::Error, tag, message);
}

bool debug_enabled() {
  auto v = platform::get_env("NALVO_DEBUG");
  if (!v) return false;
  if (*v == "1") return true;
  if (v->size() != 4) return false;
  std::string lower = *v;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "true";
}

}  // namespace nalvo::log
