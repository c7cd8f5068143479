/*
 * Keeps a map from event name to the listeners registered for it, each with an id of its own.
 * Arguments are checked before the lock is taken, and a refused call changes nothing. A name stays
 * in the map only while it has at least one listener, which lets has_listeners() answer by looking
 * for the key alone. Ids come from one counter shared by all names.
 */
#include "shell/core/event_listeners.h"

#include "common/json_describe.h"

namespace nalvo::shell {

using Json = nlohmann::json;

namespace {

constexpr const char* kNameRule = "event name must include only alphanumeric characters, `-`, `/`, `:` and `_`";

// A payload that is not an object is treated like one without the key, so both get the "missing
// required key" error.
Result<std::string> text_arg(std::string_view command, const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end())
    return make_error(invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  if (!it->is_string())
    return make_error(invalid_args(command, key, "invalid type: " + describe_json_value(*it) + ", expected a string"));
  return it->get<std::string>();
}

Result<std::uint32_t> u32_arg(std::string_view command, const Json& args, std::string_view key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end())
    return make_error(invalid_args(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  // The JSON library stores integers as signed or unsigned, and a value built from a C++ int is
  // signed even when positive, so both forms are accepted. 4294967295 passes and 4294967296 does
  // not.
  bool non_negative = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (non_negative && it->get<std::uint64_t>() <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  // An integer out of range, such as -1, is an invalid value; anything else, such as 1.5, "1" or
  // null, is an invalid type.
  const char* what = it->is_number_integer() ? "invalid value: " : "invalid type: ";
  return make_error(invalid_args(command, key, what + describe_json_value(*it) + ", expected u32"));
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The name is written as a JSON string, so quotes and control characters appear escaped. The
// replace handler keeps dump() from throwing when the name is not valid UTF-8.
std::string invalid_event_name_error(std::string_view name) {
  return "invalid event name " + Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace) + ": " +
         kNameRule;
}

Result<Json> EventListeners::listen(const Json& args, MembersRead* read) {
  note_read(read, "event", "text");
  auto event = text_arg("listen", args, "event");
  if (!event) return make_error(event.error());
  if (!valid_event_name(*event)) return make_error(invalid_args("listen", "event", kNameRule));
  // The page fans an event out to its own callbacks; a callback number is optional.
  std::uint32_t handler_number = 0;
  note_read(read, "handler", "u32?");
  // Only a missing handler means 0; one that is present but null is refused as an invalid type.
  if (args.contains("handler")) {
    auto handler = u32_arg("listen", args, "handler");
    if (!handler) return make_error(handler.error());
    handler_number = *handler;
  }
  std::lock_guard lock(mu_);
  // Taking the id and storing the listener under one lock keeps ids distinct and each list in the
  // order of its ids.
  std::uint32_t id = next_id_++;
  by_event_[*event].push_back(Listener{id, handler_number});
  return Json(id);
}

Result<Json> EventListeners::unlisten(const Json& args, MembersRead* read) {
  note_read(read, "event", "text");
  auto event = text_arg("unlisten", args, "event");
  if (!event) return make_error(event.error());
  note_read(read, "eventId", "u32");
  auto id = u32_arg("unlisten", args, "eventId");
  if (!id) return make_error(id.error());
  std::lock_guard lock(mu_);
  // An id is looked for only under the given event, so the right id with another event's name
  // removes nothing and still answers null.
  if (auto it = by_event_.find(*event); it != by_event_.end()) {
    std::erase_if(it->second, [&](const Listener& l) { return l.id == *id; });
    // An empty list left behind would make has_listeners() report a listener that is gone.
    if (it->second.empty()) by_event_.erase(it);
  }
  return Json(nullptr);
}

bool EventListeners::has_listeners(std::string_view event) const {
  std::lock_guard lock(mu_);
  return by_event_.find(event) != by_event_.end();
}

// Returns a copy, so the caller can go through it without the lock while others listen or
// unlisten.
std::vector<EventListeners::Listener> EventListeners::listeners(std::string_view event) const {
  std::lock_guard lock(mu_);
  auto it = by_event_.find(event);
  return it == by_event_.end() ? std::vector<Listener>{} : it->second;
}

void EventListeners::clear() {
  std::lock_guard lock(mu_);
  // next_id_ keeps counting, so a late unlisten carrying an id from before cannot remove a
  // listener registered since.
  by_event_.clear();
}

}  // namespace nalvo::shell
