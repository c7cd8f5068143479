// A channel between starts of the program by the same user: the running one
// listens under a name, a later start asks it to bring its window forward.
// No other account can reach it: on Linux a Unix socket in a folder only the
// user may enter ($XDG_RUNTIME_DIR's, else a 0700 one in ~/.nalvo, never a
// name in /tmp that another account could take first) whose peer is checked
// to be the same user; on Windows a named pipe that only the user may open,
// and no other machine.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace nalvo::platform {

// Listening while it lives; dropping it stops at once.
class InstanceChannel {
 public:
  virtual ~InstanceChannel() = default;
};

// Listens under `name` (letters, digits and '-'). `asked` runs on the
// channel's own thread for each later start that asks, which is answered once
// it has returned. Fails when another instance listens under the name, and as
// ask_running_instance does. Two starts at once: one of them listens.
Result<std::unique_ptr<InstanceChannel>> listen_for_later_starts(const std::string& name, std::function<void()> asked);

// Asks the instance listening under `name` to bring its window forward; true
// once it has said it will, false when none listens there (or it did not
// answer within a few seconds). Fails at once, naming the path and what is
// wrong, when the channel cannot be the user's alone (its folder another
// account's, a link, a file, open to others; on Linux a path too long for a
// socket).
Result<bool> ask_running_instance(const std::string& name);

}  // namespace nalvo::platform
