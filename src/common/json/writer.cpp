/*
 * Walks a JSON value depth first and emits its text piece by piece through raw(), the one place
 * that touches the buffer and the count. Strings and keys take one of two routes: valid UTF-8 goes
 * through the escaper here, anything else through the library's dump. Containers recurse into
 * write(), so stack use grows with nesting.
 */
#include "common/json/writer.h"

#include <charconv>
#include <cmath>

#include "common/json/lexer.h"
#include "common/utf8.h"

namespace nalvo {

void CompactJsonWriter::raw(const char* p, std::size_t n) {
  // Counted before clipping: with limit 5 and 3 bytes in the buffer, a piece of 4 appends 2 but
  // adds 4 here. The size test below also keeps the unsigned subtraction from wrapping when the
  // buffer came in longer than the limit.
  total_ += n;
  if (out_.size() < limit_) out_.append(p, std::min(n, limit_ - out_.size()));
}

void CompactJsonWriter::write_string(const std::string& s) {
  if (!is_valid_utf8(s)) {
    // Replacement of bad bytes stays the library's own.
    std::string t = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // dump() has already put the quotes around t.
    raw(t.data(), t.size());
    return;
  }
  write_escaped(s);
}

void CompactJsonWriter::write_escaped(std::string_view s) {
  raw("\"", 1);
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end && json::kPlain.on[static_cast<unsigned char>(*p)]) ++p;
    if (p > run) raw(run, static_cast<std::size_t>(p - run));
    // A string may end in a plain run; reading on would pass its end.
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    char esc[7] = {'\\', 0, 0, 0, 0, 0, 0};
    std::size_t n = 2;
    switch (c) {
      case '\b': esc[1] = 'b'; break;
      case '\t': esc[1] = 't'; break;
      case '\n': esc[1] = 'n'; break;
      case '\f': esc[1] = 'f'; break;
      case '\r': esc[1] = 'r'; break;
      case '"': esc[1] = '"'; break;
      case '\\': esc[1] = '\\'; break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        esc[1] = 'u', esc[2] = '0', esc[3] = '0', esc[4] = hex[c >> 4], esc[5] = hex[c & 15];
        n = 6;
      }
    }
    raw(esc, n);
  }
  raw("\"", 1);
}

void CompactJsonWriter::write(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object: {
      raw("{", 1);
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) raw(",", 1);
        first = false;
        write_string(it.key());
        raw(":", 1);
        write(*it);
      }
      raw("}", 1);
      return;
    }
    case T::array: {
      raw("[", 1);
      bool first = true;
      for (auto& e : v) {
        if (!first) raw(",", 1);
        first = false;
        write(e);
      }
      raw("]", 1);
      return;
    }
    case T::string: write_string(v.get_ref<const std::string&>()); return;
    case T::null: raw("null", 4); return;
    case T::boolean: v.get<bool>() ? raw("true", 4) : raw("false", 5); return;
    case T::number_integer:
    case T::number_unsigned: {
      char buf[24];
      // Read by stored type: an unsigned value above the int64 maximum would come out negative if
      // read as signed. The longest result is 20 characters, within buf.
      auto r = v.type() == T::number_integer ? std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>())
                                              : std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
      raw(buf, static_cast<std::size_t>(r.ptr - buf));
      return;
    }
    case T::number_float: {
      const double x = v.get<double>();
      if (!std::isfinite(x)) {
        raw("null", 4);
        return;
      }
      char buf[64];
      // The library's own conversion keeps its float format, such as 2.0 rather than 2.
      char* e = nlohmann::detail::to_chars(buf, buf + sizeof buf, x);
      raw(buf, static_cast<std::size_t>(e - buf));
      return;
    }
    default: {
      std::string t = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      raw(t.data(), t.size());
    }
  }
}

}  // namespace nalvo
