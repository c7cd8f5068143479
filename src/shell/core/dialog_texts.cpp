/*
 * Picks the open dialog's title and buttons by language and by what is to be chosen.
 */
#include "shell/core/dialog_texts.h"

#include "platform/env.h"

namespace nalvo::shell {

OpenDialogTexts open_dialog_texts(bool folders, bool multiple, MessageLanguage language) {
  if (language == MessageLanguage::Chinese)
    return {folders ? "选择文件夹" : "选择文件", "打开(_O)", "取消(_C)"};
  // folders is tested first, so choosing several folders still gives "Choose a Folder".
  return {folders ? "Choose a Folder" : multiple ? "Choose Files" : "Choose a File", "_Open", "_Cancel"};
}

OpenDialogTexts open_dialog_texts(bool folders, bool multiple) {
  return open_dialog_texts(folders, multiple, message_language(platform::preferred_languages()));
}

}  // namespace nalvo::shell
