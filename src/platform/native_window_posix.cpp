#include "platform/native_window.h"

#include <dlfcn.h>

#include "platform/lookup.h"
#include "platform/process.h"

namespace nalvo::platform {

void show_error_box(const std::string& title, const std::string& text) {
  if (auto zenity = find_program("zenity")) {
    (void)run_and_capture(*zenity, {"--error", "--no-markup", "--title=" + title, "--text=" + text});
  } else if (auto xmessage = find_program("xmessage")) {
    (void)run_and_capture(*xmessage, {"-center", "-title", title, "-buttons", "OK:0", text});
  }
}

namespace {

class ZenityNotice final : public Notice {
 public:
  explicit ZenityNotice(std::unique_ptr<Process> shown) : shown_(std::move(shown)) {}
  ~ZenityNotice() override {
    (void)shown_->kill();
    (void)shown_->wait();
  }

 private:
  std::unique_ptr<Process> shown_;
};

}  // namespace

std::unique_ptr<Notice> show_notice(const std::string& title, const std::string& text) {
  auto zenity = find_program("zenity");
  if (!zenity) return nullptr;
  auto shown = spawn({*zenity, {"--info", "--no-markup", "--title=" + title, "--text=" + text}, false, true});
  if (!shown) return nullptr;
  return std::make_unique<ZenityNotice>(std::move(*shown));
}

void use_program_icon(void*) {}

void bring_to_front(void* native_window) {
  if (!native_window) return;
  // The GTK the process already runs, found by name: this library links none.
  // GTK 4 came with the webview library, loaded privately: asked for by its
  // file; GTK 3 is the program's own.
  using Present = void (*)(void*);
  static const auto present = [] {
    void* gtk4 = dlopen("libgtk-4.so.1", RTLD_NOW | RTLD_NOLOAD);
    void* fn = gtk4 ? dlsym(gtk4, "gtk_window_present") : nullptr;
    return reinterpret_cast<Present>(fn ? fn : dlsym(RTLD_DEFAULT, "gtk_window_present"));
  }();
  if (present) present(native_window);
}

}  // namespace nalvo::platform
