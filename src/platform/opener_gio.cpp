#include "platform/opener.h"

#include <gio/gio.h>

namespace nalvo::platform {

Status open_with_system_handler(const std::string& path_or_url) {
  if (path_or_url.empty()) return make_error("nothing to open: the path is empty");
  // A path or an address becomes one URI; nothing passes through a shell.
  GFile* file = g_file_new_for_commandline_arg(path_or_url.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (ok) return {};
  std::string msg = error ? error->message : "no handler for this path";
  if (error) g_error_free(error);
  return make_error(msg);
}

}  // namespace nalvo::platform
