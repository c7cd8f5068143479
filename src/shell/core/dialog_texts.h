// The texts of the system's open dialog where the page gives none (it never
// does): its title and its two buttons, in the language of the program's own
// texts (message_language), so that the dialog does not show the program's
// name for a title, nor English buttons beside the system's Chinese.
#pragma once

#include <string>

#include "shell/core/channel_message.h"

namespace nalvo::shell {

struct OpenDialogTexts {
  std::string title;
  std::string accept;  // with GTK's mnemonic mark ("_Open")
  std::string cancel;
};

OpenDialogTexts open_dialog_texts(bool folders, bool multiple, MessageLanguage language);

// The same in the system's language (platform::preferred_languages).
OpenDialogTexts open_dialog_texts(bool folders, bool multiple);

}  // namespace nalvo::shell
