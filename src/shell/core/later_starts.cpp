#include "shell/core/later_starts.h"

#include "log/log.h"
#include "platform/instance_channel.h"

namespace nalvo::shell {

LaterStarts::LaterStarts(std::function<void()> asked) : asked_(std::move(asked)) {}

LaterStarts::~LaterStarts() = default;

Result<void, platform::ChannelProblem> LaterStarts::listen_locked(const std::string& name) {
  if (channel_) return {};
  auto channel = platform::listen_for_later_starts(name, asked_);
  if (!channel) return channel.failure();
  channel_ = std::move(*channel);
  return {};
}

Result<void, platform::ChannelProblem> LaterStarts::listen(const std::string& name) {
  std::lock_guard lock(mu_);
  return listen_locked(name);
}

void LaterStarts::answer(bool on, const std::string& name) {
  std::lock_guard lock(mu_);
  if (!on) {
    channel_.reset();
    return;
  }
  if (ended_) return;
  if (auto listened = listen_locked(name); !listened)
    log::write(log::Level::Warn, log::kHostTag, "later starts will not find this window: " + listened.error());
}

void LaterStarts::end() {
  std::lock_guard lock(mu_);
  channel_.reset();
  ended_ = true;
}

}  // namespace nalvo::shell
