// A channel between starts of the program by the same user: the running one
// listens under a name, a later start asks it to bring its window forward.
// No other account can reach it: on Linux a Unix socket in a folder only the
// user may enter ($XDG_RUNTIME_DIR's, else a 0700 one in ~/.nalvo, never a
// name in /tmp that another account could take first) whose peer is checked
// to be the same user; on Windows a named pipe that only the user may open,
// and no other machine.
#pragma once

#include <chrono>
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

// Why the channel cannot be used: the error text, and its parts for a message
// in the user's language.
struct ChannelProblem {
  enum class Kind {
    OpenToOthers,  // detail: the mode, "0777"
    OtherAccount,  // detail: the owner's uid
    Link,          // the folder, or the lock, is a symbolic link
    NotAFolder,    // detail: "file", "FIFO", "socket" or "device"
    LockHeld,      // another start held the lock past the wait; detail: the seconds waited
    Taken,         // another instance listens under the name; detail: the error text
    Other,         // detail: the error text
  };
  Kind kind = Kind::Other;
  std::string path;  // the folder or the lock concerned; empty for Other
  std::string detail;
  std::string message;
};

// How long a start waits for another start that looks for a listener and
// takes its place (moments, unless that one hangs).
inline constexpr std::chrono::milliseconds kChannelLockWait = std::chrono::seconds(10);

// Listens under `name` (letters, digits and '-'). `asked` runs on the
// channel's own thread for each later start that asks, which is answered once
// it has returned. Fails when another instance listens under the name, when
// another start holds the channel's lock past `lock_wait`, and as
// ask_running_instance does. Two starts at once: one of them listens.
// `waiting`, when given, is called with the lock's path, on the calling
// thread, as soon as the lock is found held by another start and before it is
// waited for (never on Windows, whose channel has no lock).
Result<std::unique_ptr<InstanceChannel>, ChannelProblem> listen_for_later_starts(
    const std::string& name, std::function<void()> asked, std::chrono::milliseconds lock_wait = kChannelLockWait,
    const std::function<void(const std::string& lock_path)>& waiting = {});

// Asks the instance listening under `name` to bring its window forward; true
// once it has said it will, false when none listens there (or it did not
// answer within a few seconds). Fails at once, naming the path and what is
// wrong, when the channel cannot be the user's alone (its folder another
// account's, a link, a file, open to others; on Linux a path too long for a
// socket).
Result<bool, ChannelProblem> ask_running_instance(const std::string& name);

}  // namespace nalvo::platform
