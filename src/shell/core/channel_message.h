// What a start tells the user when the hand-over channel cannot be used. It
// then opens no window: a later start could not find that window, and a
// second one would work on the same data beside it.
#pragma once

#include <string>
#include <vector>

#include "platform/instance_channel.h"

namespace nalvo::shell {

enum class MessageLanguage { Chinese, English };

// The system's language names in order of preference (as GLib lists them
// from LANGUAGE, LC_ALL, LC_MESSAGES and LANG): English when the first of
// them that names a language is English, else Chinese, the page's own default.
MessageLanguage message_language(const std::vector<std::string>& names);

struct StartMessage {
  std::string title;
  std::string text;
};

// While a start waits for another start that holds the channel's lock at
// `lock_path`: what it waits for, and how long at most.
StartMessage lock_wait_message(const std::string& lock_path, MessageLanguage language);

// Names the folder or lock and what is wrong with it, and what to do.
StartMessage channel_refused_message(const platform::ChannelProblem& problem, MessageLanguage language);

}  // namespace nalvo::shell
