#include "log/mask.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace nalvo::log {

namespace {

constexpr const char* kMask = "***";
constexpr std::size_t npos = std::string_view::npos;

char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_secret_key(std::string_view key) {
  std::string k;
  for (char c : key)
    if (c != '_' && c != '-') k += lower_char(c);
  for (const char* word : {"apikey", "token", "authorization", "password", "passwd", "secret", "cookie", "credential",
                           "privatekey", "accesskey"})
    if (k.find(word) != std::string::npos) return true;
  return false;
}

// `word` (lower case) at text[i], letters compared without case.
bool word_at(std::string_view text, std::size_t i, std::string_view word) {
  if (text.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower_char(text[i + k]) != word[k]) return false;
  return true;
}

// The bytes a secret word can begin with, as a table: most bytes of a text
// are passed over with one look-up.
struct FirstBytes {
  bool on[256] = {};
  constexpr FirstBytes() {
    for (char c : {'a', 't', 'p', 's', 'c', 'b'}) on[static_cast<unsigned char>(c)] = on[static_cast<unsigned char>(c - 32)] = true;
  }
};
constexpr FirstBytes kFirstBytes;

// Length of the secret word ("apikey", "api_key", "api-key", "token",
// "authorization", "password", "passwd", "secret", "cookie", "bearer") that
// begins at text[i], or 0.
std::size_t secret_word_at(std::string_view text, std::size_t i) {
  switch (lower_char(text[i])) {
    case 'a':
      for (std::string_view w : {"apikey", "api_key", "api-key", "authorization"})
        if (word_at(text, i, w)) return w.size();
      return 0;
    case 't': return word_at(text, i, "token") ? 5 : 0;
    case 'p':
      for (std::string_view w : {"password", "passwd"})
        if (word_at(text, i, w)) return w.size();
      return 0;
    case 's': return word_at(text, i, "secret") ? 6 : 0;
    case 'c': return word_at(text, i, "cookie") ? 6 : 0;
    case 'b': return word_at(text, i, "bearer") ? 6 : 0;
    default: return 0;
  }
}

// Whether the byte after text[i] can go on a secret word begun there.
bool second_fits(std::string_view text, std::size_t i) {
  if (i + 1 >= text.size()) return false;
  const char b = lower_char(text[i + 1]);
  switch (lower_char(text[i])) {
    case 'a': return b == 'p' || b == 'u';
    case 't':
    case 'c': return b == 'o';
    case 'p': return b == 'a';
    case 's':
    case 'b': return b == 'e';
    default: return false;
  }
}

bool same_word(std::string_view text, std::size_t from, std::size_t to, std::string_view word) {
  return to - from == word.size() && word_at(text, from, word);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}
std::size_t skip_space_back(std::string_view text, std::size_t end) {
  while (end > 0 && is_space(text[end - 1])) --end;
  return end;
}

// End of an unquoted value begun at text[i].
std::size_t value_end(std::string_view text, std::size_t i) {
  while (i < text.size() && text[i] != '"' && text[i] != '\'' && text[i] != ' ' && text[i] != ',' && text[i] != '}' &&
         text[i] != '&' && text[i] != ';')
    ++i;
  return i;
}

// A quote mark and the backslashes before it: JSON text inside a JSON string
// writes its quotes as \", one level deeper as \\\", and so on.
struct Quote {
  std::size_t len = 0;  // 0: no quote here
  std::size_t slashes = 0;
  char mark = 0;
};

Quote quote_at(std::string_view text, std::size_t i) {
  std::size_t k = i;
  while (k < text.size() && text[k] == '\\') ++k;
  if (k < text.size() && (text[k] == '"' || text[k] == '\'')) return {k - i + 1, k - i, text[k]};
  return {};
}

// Where the double quote with exactly `slashes` backslashes that ends at
// text[end - 1] begins, or npos.
std::size_t quote_before(std::string_view text, std::size_t end, std::size_t slashes) {
  if (end == 0 || text[end - 1] != '"') return npos;
  std::size_t k = end - 1;
  while (k > 0 && text[k - 1] == '\\') --k;
  return end - 1 - k == slashes ? k : npos;
}

// End of a quoted value whose text begins at `from`: the next `mark` with
// exactly `slashes` backslashes before it (a quote of deeper text has more),
// or the end of the text when it never closes; too far is safer than too
// short.
std::size_t closing_quote(std::string_view text, std::size_t from, std::size_t slashes, char mark) {
  for (std::size_t p = text.find(mark, from); p != npos; p = text.find(mark, p + 1)) {
    std::size_t run = 0;
    while (p - run > from && text[p - run - 1] == '\\') ++run;
    if (run == slashes) return p - run;
  }
  return text.size();
}

// End of the object or array that begins at text[i].
std::size_t closing_bracket(std::string_view text, std::size_t i) {
  int depth = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '{' || text[i] == '[') ++depth;
    if ((text[i] == '}' || text[i] == ']') && --depth == 0) return i + 1;
  }
  return text.size();
}

// `"name"` quoted at the given depth ends at text[end - 1]: where it begins.
std::size_t quoted_name_before(std::string_view text, std::size_t end, std::string_view name, std::size_t slashes) {
  std::size_t close = quote_before(text, end, slashes);
  if (close == npos || close < name.size() || text.substr(close - name.size(), name.size()) != name) return npos;
  return quote_before(text, close - name.size(), slashes);
}

// `"name"` quoted at the given depth begins at text[i]: where it ends.
std::size_t quoted_name_at(std::string_view text, std::size_t i, std::string_view name, std::size_t slashes) {
  Quote open = quote_at(text, i);
  if (open.len != slashes + 1 || open.mark != '"' || text.substr(i + open.len, name.size()) != name) return npos;
  Quote close = quote_at(text, i + open.len + name.size());
  if (close.len != slashes + 1 || close.mark != '"') return npos;
  return i + open.len + name.size() + close.len;
}

using Span = std::pair<std::size_t, std::size_t>;

// JSON text (at any depth of quoting) that gives the secret name at
// text[from, to) as the "key" of an object: the span of that object's
// "value", after the key ({"key":"apiKey","value":"sk-1"}, as our request
// lines have it) or before it.
std::optional<Span> keyed_value(std::string_view text, std::size_t from, std::size_t to) {
  while (from > 0 && is_word_char(text[from - 1])) --from;
  if (from == 0 || text[from - 1] != '"') return std::nullopt;
  std::size_t name_open = from - 1;
  while (name_open > 0 && text[name_open - 1] == '\\') --name_open;
  const std::size_t slashes = from - 1 - name_open;
  Quote name_close = quote_at(text, to);
  if (name_close.len != slashes + 1 || name_close.mark != '"') return std::nullopt;
  std::size_t colon = skip_space_back(text, name_open);
  if (colon == 0 || text[colon - 1] != ':') return std::nullopt;
  std::size_t key_open = quoted_name_before(text, skip_space_back(text, colon - 1), "key", slashes);
  if (key_open == npos) return std::nullopt;

  // The value after the key.
  std::size_t k = skip_space(text, to + name_close.len);
  if (k < text.size() && text[k] == ',') {
    std::size_t v = quoted_name_at(text, skip_space(text, k + 1), "value", slashes);
    if (v != npos && (v = skip_space(text, v)) < text.size() && text[v] == ':') {
      v = skip_space(text, v + 1);
      Quote q = quote_at(text, v);
      if (q.len == slashes + 1 && q.mark == '"') return Span{v + q.len, closing_quote(text, v + q.len, slashes, '"')};
      if (v < text.size() && (text[v] == '{' || text[v] == '[')) return Span{v, closing_bracket(text, v)};
      std::size_t end = value_end(text, v);
      if (end == v || same_word(text, v, end, "null")) return std::nullopt;
      return Span{v, end};
    }
  }
  // The value before the key: a string or a plain value.
  std::size_t comma = skip_space_back(text, key_open);
  if (comma == 0 || text[comma - 1] != ',') return std::nullopt;
  std::size_t end = skip_space_back(text, comma - 1), begin;
  if (std::size_t close = quote_before(text, end, slashes); close != npos) {
    std::size_t open = npos;
    for (std::size_t p = close; p > 0 && open == npos;) {
      p = text.rfind('"', p - 1);
      if (p == npos) break;
      open = quote_before(text, p + 1, slashes);
    }
    if (open == npos) return std::nullopt;
    begin = open + slashes + 1;
    end = close;
    colon = skip_space_back(text, open);
  } else {
    begin = end;
    while (begin > 0 && !is_space(text[begin - 1]) && text[begin - 1] != ':' && text[begin - 1] != ',' &&
           text[begin - 1] != '{' && text[begin - 1] != '"')
      --begin;
    if (begin == end || same_word(text, begin, end, "null")) return std::nullopt;
    colon = skip_space_back(text, begin);
  }
  if (colon == 0 || text[colon - 1] != ':') return std::nullopt;
  if (quoted_name_before(text, skip_space_back(text, colon - 1), "value", slashes) == npos) return std::nullopt;
  return Span{begin, end};
}

// Walks the text and calls mask(k, end) for each secret value, text[k, end),
// mostly in order (a value found from its key after it comes late); mask
// returns false to stop the walk.
template <class Mask>
void find_secrets(std::string_view text, Mask&& mask) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !(kFirstBytes.on[static_cast<unsigned char>(text[i])] && second_fits(text, i))) ++i;
    if (i == text.size()) break;
    std::size_t len = secret_word_at(text, i);
    if (len == 0) {
      ++i;
      continue;
    }
    std::size_t hit = i;
    std::size_t j = hit + len;
    bool bearer = lower_char(text[hit]) == 'b';
    while (!bearer && j < text.size() && is_word_char(text[j])) ++j;  // apiKeyId, tokens...
    if (!bearer)
      if (auto span = keyed_value(text, hit, j)) {
        if (!mask(span->first, span->second)) return;
        i = std::max(j, span->second);
        continue;
      }
    std::size_t k = j + quote_at(text, j).len;
    while (k < text.size() && text[k] == ' ') ++k;
    bool sep = bearer || (k < text.size() && (text[k] == ':' || text[k] == '='));
    if (!sep) {
      i = j;
      continue;
    }
    if (!bearer) k = skip_space(text, k + 1);
    Quote q = quote_at(text, k);
    k += q.len;
    std::size_t end = q.len ? closing_quote(text, k, q.slashes, q.mark) : value_end(text, k);
    // "Authorization: Bearer <token>": the scheme word is not the secret.
    if (!bearer) {
      std::size_t w = k;
      while (w < end && is_letter(text[w])) ++w;
      if ((same_word(text, k, w, "bearer") || same_word(text, k, w, "basic")) && w < text.size() && text[w] == ' ') {
        k = w + 1;
        if (!q.len) end = value_end(text, k);
      }
    }
    if (end <= k) {
      i = std::max(k, j);
      continue;
    }
    if (!mask(k, end)) return;
    i = end;
  }
}

bool text_has_secret(std::string_view text) {
  bool found = false;
  find_secrets(text, [&](std::size_t, std::size_t) { return !(found = true); });
  return found;
}

}  // namespace

nlohmann::json mask_secrets(const nlohmann::json& v) {
  if (v.is_string()) return mask_secrets_text(v.get_ref<const std::string&>());
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (auto& e : v) out.push_back(mask_secrets(e));
    return out;
  }
  if (!v.is_object()) return v;
  nlohmann::json out = nlohmann::json::object();
  bool value_is_secret = false;
  if (auto k = v.find("key"); k != v.end() && k->is_string()) value_is_secret = is_secret_key(k->get_ref<const std::string&>());
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool secret = is_secret_key(it.key()) || (value_is_secret && it.key() == "value");
    if (secret && (it->is_string() || (it.key() == "value" && !it->is_null())))
      out[it.key()] = kMask;
    else
      out[it.key()] = mask_secrets(*it);
  }
  return out;
}

bool has_secret(const nlohmann::json& v) {
  if (v.is_string()) return text_has_secret(v.get_ref<const std::string&>());
  if (v.is_array()) {
    for (auto& e : v)
      if (has_secret(e)) return true;
    return false;
  }
  if (!v.is_object()) return false;
  bool value_is_secret = false;
  if (auto k = v.find("key"); k != v.end() && k->is_string()) value_is_secret = is_secret_key(k->get_ref<const std::string&>());
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool secret = is_secret_key(it.key()) || (value_is_secret && it.key() == "value");
    if (secret && (it->is_string() || (it.key() == "value" && !it->is_null()))) return true;
    if (has_secret(*it)) return true;
  }
  return false;
}

std::string mask_secrets_text(std::string_view text) {
  std::vector<Span> spans;
  find_secrets(text, [&](std::size_t k, std::size_t end) {
    spans.emplace_back(k, end);
    return true;
  });
  if (spans.empty()) return std::string(text);
  // A value found from its key after it may overlap one masked before.
  std::sort(spans.begin(), spans.end());
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t s = 0; s < spans.size();) {
    auto [k, end] = spans[s];
    for (++s; s < spans.size() && spans[s].first <= end; ++s) end = std::max(end, spans[s].second);
    out.append(text.substr(copied, k - copied));
    out += kMask;
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string cut_for_log(std::string text, std::size_t full_bytes) {
  if (text.size() <= kLoggedTextBytes) return text;
  std::size_t end = kLoggedTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "... (cut, " + std::to_string(full_bytes) + " bytes in all)";
}

std::string text_for_log(std::string_view text) { return cut_for_log(mask_secrets_text(text), text.size()); }

}  // namespace nalvo::log
