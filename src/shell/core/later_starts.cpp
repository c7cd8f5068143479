#include "shell/core/later_starts.h"

#include "log/log.h"
#include "platform/instance_channel.h"

namespace nalvo::shell {

LaterStarts::LaterStarts(std::function<void()> asked) : asked_(std::move(asked)) {}

LaterStarts::~LaterStarts() = default;

Result<void> LaterStarts::listen_locked(const std::string& name, platform::ChannelProblem* problem) {
  if (channel_) return {};
  auto channel = platform::listen_for_later_starts(name, asked_, problem);
  if (!channel) return make_error(channel.error());
  channel_ = std::move(*channel);
  return {};
}

Result<void> LaterStarts::listen(const std::string& name, platform::ChannelProblem* problem) {
  std::lock_guard lock(mu_);
  return listen_locked(name, problem);
}

void LaterStarts::answer(bool on, const std::string& name) {
  std::lock_guard lock(mu_);
  if (!on) {
    channel_.reset();
    return;
  }
  if (ended_) return;
  if (auto listened = listen_locked(name, nullptr); !listened)
    log::write(log::Level::Warn, log::kHostTag, "later starts will not find this window: " + listened.error());
}

void LaterStarts::end() {
  std::lock_guard lock(mu_);
  channel_.reset();
  ended_ = true;
}

}  // namespace nalvo::shell
