// The members a command's reader looked up, with the kind it read each as,
// in manifest/commands.json's words ("text", "bool?", "u32", ...): what a
// test holds to that table. Readers note a member where they look it up,
// present or not, so an empty argument object shows every optional one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace nalvo::shell {

struct MemberRead {
  std::string key;
  std::string kind;
  bool operator==(const MemberRead&) const = default;
};
using MembersRead = std::vector<MemberRead>;

// No-op without a list: the readers take one only in tests.
inline void note_read(MembersRead* read, std::string_view key, std::string_view kind) {
  if (read) read->push_back({std::string(key), std::string(kind)});
}

}  // namespace nalvo::shell
