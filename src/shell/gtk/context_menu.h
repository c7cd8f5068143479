// The web view's own context menu, cut down to what acts on the page's
// content: the window shows one page, so moving back and forth, stopping,
// reloading, opening things in new windows, downloading and inspecting have
// no place in it.
#pragma once

#include <webkit2/webkit2.h>

namespace nalvo::shell::gtk {

// Whether a stock action of the web view's menu stays.
bool keeps_menu_action(WebKitContextMenuAction action);

// Removes what does not stay, and the separators left at either end or
// doubled; returns whether anything remains to be shown.
bool trim_context_menu(WebKitContextMenu* menu);

}  // namespace nalvo::shell::gtk
