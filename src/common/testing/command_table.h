// manifest/commands.json for the tests that hold each side to it, and the
// comparisons they share. Every fault is one line naming the command or
// event and the member.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace nalvo::testing {

// The table, read once; an empty object when it cannot be read.
const nlohmann::ordered_json& command_table();

// The members a side reads of a command, key and kind, in its order, against
// the row's `members` as the host reads them ("host", or the member itself).
// `who` names the side in the faults ("the dispatcher", "the host").
std::vector<std::string> member_differences(const std::string& command, const nlohmann::ordered_json& members,
                                            const std::vector<std::pair<std::string, std::string>>& read,
                                            const std::string& who);

// A payload the host wrote itself for `event`, against the table's row: an
// event of the host's own has the row's members (one written "name?" may be
// left out), any other (the engine's, which the host may also send) only
// members of its row.
std::vector<std::string> host_event_differences(const std::string& event, const nlohmann::json& payload);
// Whether the table has `event` as one the host alone sends.
bool is_host_event(const std::string& event);

// An answer the host gave `command` on success, against the row's "answers";
// empty when it fits.
std::vector<std::string> answer_differences(const std::string& command, const nlohmann::json& answer);

// The faults as lines of a message.
std::string fault_lines(const std::vector<std::string>& faults);

}  // namespace nalvo::testing
