#include "shell/manifest/glob.h"

#include <vector>

namespace nalvo::manifest {

bool glob_match(std::string_view p, std::string_view t) {
  enum class Kind { Literal, One, Star, DoubleStar };
  struct Token {
    Kind kind;
    char c;
  };
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '*' && i + 1 < p.size() && p[i + 1] == '*') {
      tokens.push_back({Kind::DoubleStar, 0});
      ++i;
    } else if (p[i] == '*') {
      tokens.push_back({Kind::Star, 0});
    } else if (p[i] == '?') {
      tokens.push_back({Kind::One, 0});
    } else {
      tokens.push_back({Kind::Literal, p[i]});
    }
  }
  // Row k, column j: tokens from k match the text from j. Built from the end,
  // so patterns like "*a*a*a*b" cost O(pattern x text), never exponential.
  const std::size_t m = t.size();
  std::vector<char> next(m + 1, 0), row(m + 1, 0);
  next[m] = 1;
  for (std::size_t k = tokens.size(); k-- > 0;) {
    for (std::size_t j = m + 1; j-- > 0;) {
      bool more = j < m;
      switch (tokens[k].kind) {
        case Kind::Literal: row[j] = more && t[j] == tokens[k].c && next[j + 1]; break;
        case Kind::One: row[j] = more && t[j] != '/' && next[j + 1]; break;
        case Kind::Star: row[j] = next[j] || (more && t[j] != '/' && row[j + 1]); break;
        case Kind::DoubleStar: row[j] = next[j] || (more && row[j + 1]); break;
      }
    }
    next.swap(row);
  }
  return next[0];
}

}  // namespace nalvo::manifest
