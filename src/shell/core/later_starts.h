// The running instance's side of the hand-over channel
// (platform/instance_channel.h), shared by the window backends: listening
// while later starts are answered, never again once the window's loop has
// ended. Any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "platform/instance_channel.h"

namespace nalvo::shell {

class LaterStarts {
 public:
  // `asked` runs on the channel's own thread for each later start that asks.
  explicit LaterStarts(std::function<void()> asked);
  ~LaterStarts();
  LaterStarts(const LaterStarts&) = delete;
  LaterStarts& operator=(const LaterStarts&) = delete;

  // Listens under `name` now, unless it does already; fails as
  // listen_for_later_starts does (another instance took the name first).
  Result<void, platform::ChannelProblem> listen(const std::string& name);
  // On: listens under `name` unless it does already or has ended; when it
  // cannot, the log says why. Off: stops listening.
  void answer(bool on, const std::string& name);
  // Stops listening for good: the loop has ended.
  void end();

 private:
  Result<void, platform::ChannelProblem> listen_locked(const std::string& name);

  std::function<void()> asked_;
  std::mutex mu_;
  std::unique_ptr<platform::InstanceChannel> channel_;  // under mu_
  bool ended_ = false;                                  // under mu_
};

}  // namespace nalvo::shell
