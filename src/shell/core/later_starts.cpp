/*
 * Owns the channel on which later starts reach this instance. One mutex guards the channel and the
 * ended flag, so listening, switching off and ending happen one after another. Holding a channel
 * means listening; resetting it stops that.
 */
#include "shell/core/later_starts.h"

#include <cstdlib>

#include "log/log.h"
#include "platform/env.h"
#include "platform/instance_channel.h"
#include "platform/native_window.h"
#include "shell/core/channel_message.h"

namespace nalvo::shell {

LaterStarts::LaterStarts(std::function<void()> asked) : asked_(std::move(asked)) {}

LaterStarts::~LaterStarts() = default;

namespace {

// Said at once, in a small window of its own that stays while the start
// waits: otherwise nothing shows until the wait is over.
std::unique_ptr<platform::Notice> tell_of_lock_wait(const std::string& lock_path) {
  // Logged before the environment check, so the wait leaves a trace even when the window is
  // suppressed.
  log::write(log::Level::Info, log::kHostTag, "waiting for another start of the program, which holds " + lock_path);
  const char* quiet = std::getenv("NALVO_NO_MESSAGE_BOX");
  if (quiet && *quiet) return nullptr;
  const StartMessage m = lock_wait_message(lock_path, message_language(platform::preferred_languages()));
  return platform::show_notice(m.title, m.text);
}

}  // namespace

Result<void, platform::ChannelProblem> LaterStarts::listen_locked(const std::string& name) {
  // The name is not compared: while a channel exists, a call with a different name changes
  // nothing.
  if (channel_) return {};
  std::unique_ptr<platform::Notice> waiting;
  auto channel = platform::listen_for_later_starts(name, asked_, platform::kChannelLockWait,
                                                   [&](const std::string& lock_path) { waiting = tell_of_lock_wait(lock_path); });
  // The wait is over whether or not it succeeded, so the notice goes before the result is looked
  // at.
  waiting.reset();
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
  // Set under the same lock as the reset, so an answer(true) running alongside either has its
  // channel dropped here or finds the flag and does nothing.
  ended_ = true;
}

}  // namespace nalvo::shell
