#include "shell/gtk/gtk_shell.h"

#include <gtk/gtk.h>
#include <keybinder.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/json/outside.h"
#include "log/log.h"
#include "platform/instance_channel.h"
#include "platform/web_view_proxy.h"
#include "shell/core/channel_message.h"
#include "shell/core/dialog_texts.h"
#include "shell/core/later_starts.h"
#include "shell/core/shell_core.h"
#include "shell/gtk/context_menu.h"
#include "shell/plugins/plugins.h"

// From GDK's X11 backend, declared here: its header brings Xlib's macros
// (Status, None, ...) into this file.
extern "C" {
GType gdk_x11_window_get_type(void);
guint32 gdk_x11_get_server_time(GdkWindow* window);
}

namespace nalvo::shell::gtk {
namespace {

using Json = nlohmann::json;

std::string page_origin_prefix() { return std::string(kOrigin) + "/"; }

bool is_own_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(page_origin_prefix());
}

// One channel per home folder: the credential store and the web view's
// storage live under it, so a start with a home of its own (a test's) is not
// the user's instance.
std::string later_starts_channel() {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a: the same on every build
  for (const char* c = g_get_home_dir(); c && *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
  char name[32];
  std::snprintf(name, sizeof name, "home-%016llx", static_cast<unsigned long long>(h));
  return name;
}

// The environment's proxies, with this machine's addresses direct: WebKit's
// default asks the system's resolver, which sends the page's requests to a
// loopback service (the sign-in's, with its token) to a proxy named in the
// environment.
void use_program_proxies(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  const platform::WebViewProxy proxy = platform::web_view_proxy_from_environment();
  if (proxy.direct) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    return;
  }
  std::vector<const char*> ignore;
  for (const auto& host : proxy.ignore_hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(proxy.default_uri.empty() ? nullptr : proxy.default_uri.c_str(), ignore.data());
  for (const auto& [scheme, uri] : proxy.by_scheme)
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// "CommandOrControl+Shift+2" → "<Ctrl><Shift>2", the accelerator syntax of GTK.
Result<std::string> to_gtk_accelerator(const std::string& accelerator) {
  std::string out, key;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t end = accelerator.find('+', start);
    if (end == std::string::npos) end = accelerator.size();
    std::string part = accelerator.substr(start, end - start);
    start = end + 1;
    std::string lower;
    for (char c : part) lower += static_cast<char>(g_ascii_tolower(c));
    if (lower == "commandorcontrol" || lower == "cmdorctrl" || lower == "control" || lower == "ctrl") {
      out += "<Ctrl>";
    } else if (lower == "shift") {
      out += "<Shift>";
    } else if (lower == "alt" || lower == "option") {
      out += "<Alt>";
    } else if (lower == "super" || lower == "meta" || lower == "command" || lower == "cmd") {
      out += "<Super>";
    } else if (!part.empty() && key.empty() && end == accelerator.size()) {
      key = part;
    } else {
      return make_error("invalid shortcut \"" + accelerator + "\"");
    }
  }
  if (key.empty()) return make_error("invalid shortcut \"" + accelerator + "\": no key");
  return out + key;
}

// What a start does about the user's one instance.
enum class Start { HandedOver, Listening, Refused };

class GtkApp final : public ShellCore {
 public:
  explicit GtkApp(AppDefinition def) : ShellCore(std::move(def)), def_(definition()) {}

  int run(const RunOptions& options);

  // Always through the loop, never inline: a context nobody runs any more
  // (after the loop) could otherwise be taken by the calling worker thread.
  void post_to_loop(std::function<void()> fn) override {
    if (loop_ended_.load()) return;
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void request_exit(int code) override {
    // An instance on its way out never takes a later start's place.
    answer_later_starts(false);
    post_to_ui([this, code] {
      exit_code_ = code;
      quit();
    });
  }

  Result<void> register_global_shortcut(const std::string& accelerator) override;

  void answer_later_starts(bool on) override {
    if (!on || one_instance_) later_starts_.answer(on, later_starts_channel());
  }

 private:
  Start hand_over_or_listen(platform::ChannelProblem& problem);
  int tell_channel_refused(const platform::ChannelProblem& problem);
  void present();
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_shortcut(const char* keystring, void* self);
  void set_icon(GtkWidget* window);

  // The batch goes as an argument read with JSON.parse, far cheaper in the
  // page than compiling it as script text.
  void evaluate_batch(const std::string& items) override {
    if (!view_) return batch_done();
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // One plain copy (with the terminating NUL); the buffer goes back to the
    // batch for the next events.
    char* text = static_cast<char*>(g_malloc(items.size() + 1));
    std::memcpy(text, items.c_str(), items.size() + 1);
    g_variant_dict_insert_value(&args, "items", g_variant_new_take_string(text));
    static constexpr const char* kDispatch = "window.__nalvoIpc&&window.__nalvoIpc.dispatch(JSON.parse(items))";
    webkit_web_view_call_async_javascript_function(view_, kDispatch, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, &GtkApp::on_evaluated, this);
  }
  static void on_evaluated(GObject* view, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    if (error) g_error_free(error);
    static_cast<GtkApp*>(self)->batch_done();
  }
  void quit() {
    if (quitting_) return;
    quitting_ = true;
    gtk_main_quit();
  }
  bool handle_window_plugin(Invocation& inv) override;
  void open_external(const std::string& uri);
  std::vector<std::string> run_open_dialog(const plugins::DialogOpenOptions& options);

  const AppDefinition& def_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> loop_ended_{false};
  bool quitting_ = false;
  int exit_code_ = 0;
  std::set<std::string> shortcuts_;
  bool one_instance_ = false;
  LaterStarts later_starts_{[this] { post_to_loop([this] { present(); }); }};
};

// HandedOver: a running instance took this start over. Listening: this one
// answers later starts from now on. Refused: the channel cannot be used, and
// `problem` says why.
Start GtkApp::hand_over_or_listen(platform::ChannelProblem& problem) {
  const std::string name = later_starts_channel();
  // A second round only when another start took the name between our asking
  // and listening: that one is asked then.
  for (int round = 0; round < 2; ++round) {
    const auto asked = platform::ask_running_instance(name);
    if (!asked) {
      problem = asked.failure();
      return Start::Refused;
    }
    if (*asked) {
      log::write(log::Level::Info, log::kHostTag, "the program already runs: its window was brought forward");
      return Start::HandedOver;
    }
    const auto listened = later_starts_.listen(name);
    if (listened) return Start::Listening;
    problem = listened.failure();
    if (problem.kind != platform::ChannelProblem::Kind::Taken) break;
  }
  return Start::Refused;
}

// No window: a later start could not find it, and would open a second one
// on the same data. Says why in a dialog of its own, in the system's
// language; returns the exit status.
int GtkApp::tell_channel_refused(const platform::ChannelProblem& problem) {
  log::error(log::kHostTag, "Cannot open the window: " + problem.message);
  std::vector<std::string> languages;
  for (const char* const* name = g_get_language_names(); name && *name; ++name) languages.emplace_back(*name);
  const StartMessage message = channel_refused_message(problem, message_language(languages));
  const char* quiet = std::getenv("NALVO_NO_MESSAGE_BOX");
  if ((quiet && *quiet) || !gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s\n\n%s\n", message.title.c_str(), message.text.c_str());
    return 1;
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             message.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), message.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  set_icon(dialog);
  // The path and the command can be copied from it.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l; l = l->next)
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  g_list_free(labels);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return 1;
}

// Above the other windows, with the focus. The time of the X server's own
// clock: a window manager refuses the focus to a request without one.
void GtkApp::present() {
  if (!window_) return;
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* w = gtk_widget_get_window(window_);
  if (w && G_TYPE_CHECK_INSTANCE_TYPE(w, gdk_x11_window_get_type())) time = gdk_x11_get_server_time(w);
  gtk_window_present_with_time(GTK_WINDOW(window_), time);
}

Result<void> GtkApp::register_global_shortcut(const std::string& accelerator) {
  auto gtk_accel = to_gtk_accelerator(accelerator);
  if (!gtk_accel) return make_error(gtk_accel.error());
  static bool keybinder_ready = false;
  if (!keybinder_ready) {
    keybinder_init();
    // Raw key codes and modifiers: Shift+2 must match the key "2", not the
    // character that Shift makes of it.
    keybinder_set_use_cooked_accelerators(FALSE);
    keybinder_ready = true;
  }
  if (shortcuts_.contains(accelerator)) return make_error("shortcut \"" + accelerator + "\" is already registered");
  // keybinder hands back the key string; the map gives the app's own text.
  if (!keybinder_bind(gtk_accel->c_str(), &GtkApp::on_shortcut, this))
    return make_error("the shortcut \"" + accelerator + "\" is held by another program or cannot be grabbed");
  shortcuts_.insert(accelerator);
  return {};
}

void GtkApp::on_shortcut(const char*, void* self) {
  auto* app = static_cast<GtkApp*>(self);
  if (!app->def_.on_global_shortcut) return;
  // Only one shortcut is ever registered; X11 reports the press alone.
  for (auto& accel : app->shortcuts_) app->def_.on_global_shortcut(*app, accel, true);
}

void GtkApp::set_icon(GtkWidget* window) {
  const WindowSpec& w = def_.window;
  if (w.icon_rgba.empty() || w.icon_rgba.size() != static_cast<std::size_t>(w.icon_width) * w.icon_height * 4) return;
  GBytes* pixels = g_bytes_new(w.icon_rgba.data(), w.icon_rgba.size());
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, w.icon_width, w.icon_height, w.icon_width * 4);
  g_bytes_unref(pixels);
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
}

void GtkApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  ServedFile file = app->def_.serve ? app->def_.serve(path ? path : "", kOrigin)
                                     : ServedFile{500, "text/plain", {}, "no files"};
  // The body is handed over as it is, not copied: the stream owns it now.
  auto* body = new std::string(std::move(file.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, file.status, nullptr);
  if (!file.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, file.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : file.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkApp::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  // Only the app's own page may call; other frames cannot load under its policy,
  // and navigation away from the scheme is refused.
  if (!app->view_ || !is_own_page(webkit_web_view_get_uri(app->view_)) || !jsc_value_is_object(value)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  std::string cmd;
  JSCValue* cmd_value = jsc_value_object_get_property(value, "cmd");
  if (jsc_value_is_string(cmd_value)) {
    char* text = jsc_value_to_string(cmd_value);
    cmd = text;
    g_free(text);
  }
  g_object_unref(cmd_value);
  std::optional<Json> payload;
  JSCValue* args = jsc_value_object_get_property(value, "args");
  if (jsc_value_is_array_buffer(args) || jsc_value_is_typed_array(args)) {
    payload = std::nullopt;
  } else if (jsc_value_is_undefined(args)) {
    payload = Json::object();
  } else {
    // Nested too deep to walk safely counts as no argument object at all.
    char* json = jsc_value_to_json(args, 0);
    payload = json ? parse_outside_json(json).value_or(Json()) : Json();
    g_free(json);
  }
  g_object_unref(args);

  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  // Held until the answer goes back on the UI thread (an answer dropped after
  // the loop ended leaves them to the ending process). The answer goes as its
  // JSON text, which the page parses: handing the web process a value instead
  // loses the order of an object's members on the way.
  app->handle_call(std::move(cmd), std::move(payload), [context, reply](JsonText answer) {
    JSCValue* js = jsc_value_new_string(context, answer.text.c_str());
    webkit_script_message_reply_return_value(reply, js);
    g_object_unref(js);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  return TRUE;
}

// The plug-in commands that need the window itself.
bool GtkApp::handle_window_plugin(Invocation& inv) {
  const Json args = inv.payload.value_or(Json::object());
  if (inv.cmd == "plugin:dialog|open") {
    auto options = plugins::parse_dialog_open(args);
    if (!options) return inv.responder.reject(options.error(), ErrorKind::InvalidArgs), true;
    inv.responder.resolve(plugins::dialog_open_answer(*options, run_open_dialog(*options)));
    return true;
  }
  if (inv.cmd == "plugin:window|internal_toggle_maximize") {
    if (window_) {
      if (gtk_window_is_maximized(GTK_WINDOW(window_)))
        gtk_window_unmaximize(GTK_WINDOW(window_));
      else
        gtk_window_maximize(GTK_WINDOW(window_));
    }
    inv.responder.resolve(nullptr);
    return true;
  }
  return false;
}

// The system's open dialog, modal to the window; the chosen paths, none when cancelled.
std::vector<std::string> GtkApp::run_open_dialog(const plugins::DialogOpenOptions& options) {
  GtkFileChooserAction action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // Titled, and its buttons named, in the program's language: else the
  // window is named after the program and its buttons are English.
  const OpenDialogTexts texts = open_dialog_texts(options.directory, options.multiple);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(options.title.value_or(texts.title).c_str(),
                                                  window_ ? GTK_WINDOW(window_) : nullptr, action, texts.cancel.c_str(),
                                                  GTK_RESPONSE_CANCEL, texts.accept.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  // Never GTK's own start, the recent files, where Open stays disabled and a
  // typed path is not taken: the page's working folder, else the home folder.
  const bool given = options.default_path && g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR);
  gtk_file_chooser_set_current_folder(chooser, given ? options.default_path->c_str() : g_get_home_dir());
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  std::vector<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* it = files; it; it = it->next) {
      chosen.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

void GtkApp::open_external(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "could not open %s: %s\n", uri.c_str(), error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

gboolean GtkApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri)) {
    // A frame other than the main one never loads: the page has no frames.
    if (!webkit_navigation_action_get_frame_name(action)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
  }
  // Links to the web open in the system browser; nothing else leaves the app.
  if (is_web_address(target) && webkit_navigation_action_is_user_gesture(action)) app->open_external(target);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkApp::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // A new page starts with no listeners; old subscriptions must not leak into it.
  if (event == WEBKIT_LOAD_STARTED) static_cast<GtkApp*>(self)->page_started();
}

int GtkApp::run(const RunOptions& options) {
  // Before anything else: a start that hands over opens no window and starts no engine.
  one_instance_ = options.one_instance;
  if (one_instance_) {
    platform::ChannelProblem problem;
    switch (hand_over_or_listen(problem)) {
      case Start::HandedOver: return 0;
      case Start::Refused: return tell_channel_refused(problem);
      case Start::Listening: break;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open a display for the window\n");
    return 101;
  }

  WebKitWebContext* context = webkit_web_context_new();
  // One local page: no memory caches for browsing history or other sites.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  use_program_proxies(context);
  webkit_web_context_register_uri_scheme(context, kScheme, &GtkApp::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (def_.automation) webkit_web_context_set_automation_allowed(context, TRUE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "nalvo", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::nalvo", G_CALLBACK(&GtkApp::on_script_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                       "is-controlled-by-automation", def_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The page is text and simple boxes: GPU compositing buys it nothing and
  // costs about 100 MB in the web process where GL is drawn in software.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkApp::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkApp::on_load_changed), this);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return !trim_context_menu(menu); }),
                   nullptr);

  if (def_.automation) {
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<GtkApp*>(self);
                       auto* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->def_.window.title.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          return static_cast<GtkApp*>(self)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  // Loading starts as soon as the view can take it, so the web process comes
  // up while the window is made and shown and the setup hook runs. No page
  // call can arrive before the event loop runs, so every call still comes
  // after the hook.
  std::string start = page_origin_prefix() + "index.html";
  webkit_web_view_load_uri(view_, start.c_str());

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), def_.window.title.c_str());
  // No bigger than the screen it opens on: GTK 3 would show a window of the
  // asked size past a smaller screen's edge.
  int width = def_.window.width, height = def_.window.height;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  if (area.width > 0 && area.height > 0) {
    width = std::min(width, area.width);
    height = std::min(height, area.height);
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_window_set_resizable(GTK_WINDOW(window_), def_.window.resizable);
  if (def_.window.min_width > 0 || def_.window.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = std::min(def_.window.min_width, width);
    geometry.min_height = std::min(def_.window.min_height, height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<GtkApp*>(self);
                     app->page_closed();
                     app->window_ = nullptr;
                     app->view_ = nullptr;
                     app->quit();
                   }),
                   this);
  set_icon(window_);  // plain pixels: no image loader to start
  gtk_widget_show_all(window_);
  if (def_.setup) def_.setup(*this);
  if (def_.on_run_event) def_.on_run_event(*this, RunEvent::Ready);

  gtk_main();
  later_starts_.end();
  loop_ended_ = true;
  page_closed();
  if (window_) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
  }
  if (def_.on_run_event) def_.on_run_event(*this, RunEvent::Exit);
  g_object_unref(context);
  return exit_code_;
}

}  // namespace

int run(AppDefinition definition, RunOptions options) {
  // Lives as long as the process: pipe and task threads may still hold it.
  auto* app = new GtkApp(std::move(definition));
  return app->run(options);
}

}  // namespace nalvo::shell::gtk
