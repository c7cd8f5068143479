#include "platform/file_dialog.h"

#include <gtk/gtk.h>

#include <memory>

namespace nalvo::platform {
namespace {

struct Pending {
  OpenDialogDone done;
};

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    const guint n = files ? g_list_model_get_n_items(files) : 0;
    for (guint i = 0; i < n; ++i) {
      auto* file = static_cast<GFile*>(g_list_model_get_item(files, i));
      // Places that are no local files (a network share not mounted) have no path.
      if (char* path = g_file_get_path(file)) {
        chosen.emplace_back(path);
        g_free(path);
      }
      g_object_unref(file);
    }
    if (files) g_object_unref(files);
  }
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

}  // namespace

// The native chooser: the desktop's own where a portal serves it, else GTK's
// dialog in this process. Either way it runs from the window's loop.
void show_open_dialog(void* window, const OpenDialogOptions& options, OpenDialogDone done) {
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), window ? GTK_WINDOW(window) : nullptr,
      options.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      options.accept_label.empty() ? nullptr : options.accept_label.c_str(),
      options.cancel_label.empty() ? nullptr : options.cancel_label.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  // Never GTK's own start, the recent files: the folder asked for, else the
  // home folder.
  const bool given = !options.default_path.empty() && g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR);
  GFile* folder = g_file_new_for_path(given ? options.default_path.c_str() : g_get_home_dir());
  gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
  g_object_unref(folder);
  if (!options.folders) {
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_suffix(filter, ext.c_str());
      gtk_file_chooser_add_filter(chooser, filter);
      g_object_unref(filter);
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace nalvo::platform
