// The page's event listeners, kept by the shell core. "plugin:event|listen"
// {event, handler?} answers the new listener's id; "plugin:event|unlisten"
// {event, eventId} answers null. Events without listeners are not delivered.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/members_read.h"

namespace nalvo::shell {

// Event names are non-empty and made of letters, digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);
// The shell's refusal of a name that valid_event_name rejects.
std::string invalid_event_name_error(std::string_view name);

// Thread-safe.
class EventListeners {
 public:
  struct Listener {
    std::uint32_t id;
    std::uint32_t handler;  // the page's own callback number
  };

  // Args {event: a valid event name; handler?: u32}. `read`, when given,
  // gets the members looked up.
  Result<nlohmann::json> listen(const nlohmann::json& args, MembersRead* read = nullptr);
  // Args {event, eventId}; an unknown id is not an error.
  Result<nlohmann::json> unlisten(const nlohmann::json& args, MembersRead* read = nullptr);

  bool has_listeners(std::string_view event) const;
  std::vector<Listener> listeners(std::string_view event) const;
  // Drops every listener: the page was loaded again.
  void clear();

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
  std::uint32_t next_id_ = 1;
};

}  // namespace nalvo::shell
