/*
 * Holds what one side read or wrote against the JSON command table and returns each disagreement
 * as a line of text, an empty list meaning agreement. The table is parsed on first use and shared
 * from then on; the event and answer checks look their row up in it, while member_differences is
 * handed its row's members by the caller. Answers are matched by fits, which walks the row's shape
 * and the value together. fault_lines turns a list of faults into text for a test's message.
 */
#include "common/testing/command_table.h"

#include <algorithm>

#include "common/testing/read_file.h"

namespace nalvo::testing {

const nlohmann::ordered_json& command_table() {
  // Never destroyed: threads a test left running may still send events at exit.
  static const auto* table = [] {
    // With exceptions off, text that is no JSON, as from a file that cannot be read, comes back
    // discarded. It becomes an empty object, so later lookups report a missing row instead of
    // throwing.
    auto t = nlohmann::ordered_json::parse(read_file(NALVO_COMMAND_TABLE), nullptr, false);
    return new nlohmann::ordered_json(t.is_discarded() ? nlohmann::ordered_json::object() : std::move(t));
  }();
  return *table;
}

std::vector<std::string> member_differences(const std::string& command, const nlohmann::ordered_json& members,
                                            const std::vector<std::pair<std::string, std::string>>& read,
                                            const std::string& who) {
  std::vector<std::string> faults;
  std::vector<std::pair<std::string, std::string>> wanted;
  for (const auto& [key, member] : members.items()) {
    // A member is either its kind itself or an object whose "host" gives the kind; null there
    // means the host does not read it, so it is not wanted.
    const auto& host = member.is_object() ? member.at("host") : member;
    if (!host.is_null()) wanted.emplace_back(key, host.get<std::string>());
  }
  auto find = [](const auto& list, const std::string& key) {
    return std::find_if(list.begin(), list.end(), [&](const auto& x) { return x.first == key; });
  };
  // Only members found on both sides with the same kind enter these lists, so a missing or
  // mistyped one is not reported again as an order fault. With a, b, c in the table and c, a read,
  // b is missing and the order differs: a, c against c, a. A key read twice also shows up as an
  // order fault.
  std::vector<std::string> order_read, order_table;
  for (const auto& [key, kind] : wanted) {
    auto m = find(read, key);
    if (m == read.end())
      faults.push_back(command + "." + key + ": in the table (" + kind + "), not read by " + who);
    else if (m->second != kind)
      faults.push_back(command + "." + key + ": " + who + " reads it as " + m->second + ", the table says " + kind);
    else
      order_table.push_back(key);
  }
  for (const auto& [key, kind] : read) {
    auto w = find(wanted, key);
    if (w == wanted.end())
      faults.push_back(command + "." + key + ": read by " + who + " as " + kind + ", not in the table");
    else if (w->second == kind)
      order_read.push_back(key);
  }
  if (order_read != order_table) faults.push_back(command + ": its members are read in another order than the table's");
  return faults;
}

std::vector<std::string> host_event_differences(const std::string& event, const nlohmann::json& payload) {
  std::vector<std::string> faults;
  // value() returns a copy; the reference keeps it alive, and row points into it.
  const auto& events = command_table().value("events", nlohmann::ordered_json::object());
  auto row = events.find(event);
  if (row == events.end()) return {event + ": sent by the host, not in the table"};
  if (!payload.is_object()) return {event + ": the host's payload is no object"};
  // "name?": a member the host may leave out.
  std::vector<std::pair<std::string, bool>> members;
  for (const auto& m : row->at("members")) {
    std::string key = m.get<std::string>();
    // "id?" becomes the key "id" with optional true.
    const bool optional = key.ends_with('?');
    if (optional) key.pop_back();
    members.emplace_back(key, optional);
  }
  auto listed = [&](const std::string& key) {
    return std::any_of(members.begin(), members.end(), [&](const auto& m) { return m.first == key; });
  };
  for (const auto& [key, value] : payload.items())
    if (!listed(key)) faults.push_back(event + "." + key + ": written by the host, not in the table");
  // A row without "from" counts as not the host's, so its absent members are no fault.
  if (row->value("from", "") == "host")
    for (const auto& [key, optional] : members)
      if (!optional && !payload.contains(key)) faults.push_back(event + "." + key + ": in the table, not written by the host");
  return faults;
}

namespace {

// A string shape lists kinds parted by '|', "listOf" and "oneOf" hold nested shapes, and any other
// object is matched member by member.
bool fits(const nlohmann::ordered_json& shape, const nlohmann::json& v) {
  if (shape.is_string()) {
    const std::string kinds = shape.get<std::string>();
    // For "u32|null", at goes 0, 4, 9: the last kind ends at the length 8, and the step past it
    // ends the loop.
    for (std::size_t at = 0; at <= kinds.size();) {
      std::size_t bar = kinds.find('|', at);
      if (bar == std::string::npos) bar = kinds.size();
      const std::string kind = kinds.substr(at, bar - at);
      at = bar + 1;
      // A C++ int is stored as signed, so a non-negative signed number counts too. 4294967295
      // still fits u32, 4294967296 only u64, and -1 or 1.0 neither.
      const bool whole = v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
      if ((kind == "null" && v.is_null()) || (kind == "text" && v.is_string()) || (kind == "bool" && v.is_boolean()) ||
          (kind == "u32" && whole && v.get<std::uint64_t>() <= 0xFFFFFFFFu) || (kind == "u64" && whole) ||
          (kind == "list" && v.is_array()) || kind == "any")
        return true;
      // An empty array fits as bytes; "list" above takes an array whatever its items are.
      if (kind == "bytes" && v.is_array() &&
          std::all_of(v.begin(), v.end(), [](const auto& b) { return b.is_number_unsigned() && b.template get<unsigned>() <= 255; }))
        return true;
    }
    return false;
  }
  if (shape.contains("listOf"))
    return v.is_array() && std::all_of(v.begin(), v.end(), [&](const auto& item) { return fits(shape["listOf"], item); });
  if (shape.contains("oneOf"))
    return std::any_of(shape["oneOf"].begin(), shape["oneOf"].end(), [&](const auto& s) { return fits(s, v); });
  // Equal sizes plus every shape key present leave no room for an extra member. A member may be
  // null if its kind says so, but not absent.
  if (!v.is_object() || v.size() != shape.size()) return false;
  for (const auto& [key, kind] : shape.items())
    if (!v.contains(key) || !fits(kind, v[key])) return false;
  return true;
}

}  // namespace

std::vector<std::string> answer_differences(const std::string& command, const nlohmann::json& answer) {
  const auto& commands = command_table().value("commands", nlohmann::ordered_json::object());
  auto row = commands.find(command);
  if (row == commands.end() || !row->contains("answers")) return {command + ": answered by the host, no answer in the table"};
  if (fits(row->at("answers"), answer)) return {};
  // fits only says yes or no, so both sides are printed whole.
  return {command + ": answered " + answer.dump() + ", the table says " + row->at("answers").dump()};
}

bool is_host_event(const std::string& event) {
  const auto& events = command_table().value("events", nlohmann::ordered_json::object());
  auto row = events.find(event);
  return row != events.end() && row->value("from", "") == "host";
}

std::string fault_lines(const std::vector<std::string>& faults) {
  std::string out;
  // Each fault brings its own leading line break, so the text can follow a message directly and is
  // empty without faults.
  for (const auto& f : faults) out += "\n  " + f;
  return out;
}

}  // namespace nalvo::testing
