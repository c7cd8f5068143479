/*
 * Runs trim_context_menu() over real WebKit menus built from lists of short words, then turns what
 * is left back into words to compare. kWords serves both directions: word to stock action when a
 * menu is built, action to word in name_of(). The cases sit in one table, and each gets a menu of
 * its own.
 */
#include "shell/gtk/context_menu.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nalvo::shell::gtk {
namespace {

// Menus as the web view builds them, in a few words each: "-" is a separator.
struct Word {
  const char* name;
  WebKitContextMenuAction action;
};
// Holds actions that stay and actions that go. Each name and each action must occur once, or a
// word would be appended twice or read back under another name.
constexpr Word kWords[] = {
    {"back", WEBKIT_CONTEXT_MENU_ACTION_GO_BACK},
    {"forward", WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD},
    {"stop", WEBKIT_CONTEXT_MENU_ACTION_STOP},
    {"reload", WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
    {"open-link", WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK},
    {"link-window", WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW},
    {"download-link", WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK},
    {"copy-link", WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
    {"image-window", WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW},
    {"copy-image", WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD},
    {"inspect", WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
    {"cut", WEBKIT_CONTEXT_MENU_ACTION_CUT},
    {"copy", WEBKIT_CONTEXT_MENU_ACTION_COPY},
    {"paste", WEBKIT_CONTEXT_MENU_ACTION_PASTE},
    {"plain-paste", WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT},
    {"delete", WEBKIT_CONTEXT_MENU_ACTION_DELETE},
    {"select-all", WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
    {"emoji", WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI},
    {"guess", WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS},
    {"play", WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY},
};

std::string name_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return "-";
  for (const auto& w : kWords)
    if (w.action == webkit_context_menu_item_get_stock_action(item)) return w.name;
  // Matches no expected word, so an action outside the table fails the comparison.
  return "?";
}

TEST(ContextMenu, OnlyWhatActsOnThePageStays) {
  struct Case {
    std::vector<std::string> menu, kept;
  } cases[] = {
      // The page's own menu over plain text: navigation only.
      {{"back", "forward", "stop", "reload"}, {}},
      {{"back", "forward", "reload", "-", "copy", "-", "select-all", "-", "inspect"}, {"copy", "-", "select-all"}},
      {{"cut", "copy", "paste", "plain-paste", "delete", "-", "select-all", "-", "emoji"},
       {"cut", "copy", "paste", "plain-paste", "delete", "-", "select-all", "-", "emoji"}},
      {{"open-link", "link-window", "download-link", "copy-link"}, {"copy-link"}},
      {{"-", "-", "image-window", "copy-image", "-", "-", "play", "-", "guess", "-"}, {"copy-image", "-", "guess"}},
  };
  // In the last case the two leading separators go, copy-image stays and the next separator waits;
  // the one after it and the one past play are surplus, guess confirms the waiting one, and the
  // final separator goes.
  for (const auto& c : cases) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto& word : c.menu) {
      if (word == "-") {
        webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
        continue;
      }
      for (const auto& w : kWords)
        if (word == w.name) webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(w.action));
    }
    // A word missing from kWords appends nothing; the count stops the test there, before a
    // misspelt case can pass with a shorter menu.
    ASSERT_EQ(webkit_context_menu_get_n_items(menu), c.menu.size());
    bool shown = trim_context_menu(menu);
    std::vector<std::string> kept;
    for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next)
      kept.push_back(name_of(static_cast<WebKitContextMenuItem*>(it->data)));
    EXPECT_EQ(kept, c.kept) << ::testing::PrintToString(c.menu);
    // The first case keeps nothing, so false is expected there; the others expect true.
    EXPECT_EQ(shown, !c.kept.empty());
    g_object_unref(menu);
  }
}

}  // namespace
}  // namespace nalvo::shell::gtk
