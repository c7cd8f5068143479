/*
 * Filters a web view's context menu in one pass: a fixed list of stock actions decides which items
 * stay, and separators survive only between two kept items.
 */
#include "shell/gtk/context_menu.h"

#include <vector>

namespace nalvo::shell::gtk {

bool keeps_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    // Unlisted actions go, including those a newer WebKit may add.
    default:
      return false;
  }
}

bool trim_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  bool after_item = false;           // an item kept before, with no separator since
  WebKitContextMenuItem* gap = nullptr;  // a separator waiting for an item after it
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (webkit_context_menu_item_is_separator(item)) {
      // For back, -, copy, -, inspect: the first separator has nothing kept before it and goes,
      // the second waits as gap, inspect goes, and gap is left over at the end, so copy stands
      // alone.
      if (!after_item || gap)
        drop.push_back(item);
      else
        gap = item;
      continue;
    }
    if (!keeps_menu_action(webkit_context_menu_item_get_stock_action(item))) {
      drop.push_back(item);
      continue;
    }
    after_item = true;
    gap = nullptr;
  }
  if (gap) drop.push_back(gap);  // nothing after it
  // Removed only after the walk: removing inside it would free the list node that it->next is read
  // from.
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // Once set it is not cleared, so it also tells whether any item stayed; on false the
  // context-menu handler shows no menu.
  return after_item;
}

}  // namespace nalvo::shell::gtk
