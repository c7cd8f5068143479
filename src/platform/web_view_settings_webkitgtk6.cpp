#include "platform/web_view_settings.h"

#include <dlfcn.h>
#include <glib-object.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web_view_proxy.h"

namespace nalvo::platform {
namespace {

// An enum property set by its value's nick, as WebKit names it: the values'
// numbers are WebKit's to change between versions, the nicks are its API.
// Left as it is when this WebKit has no such property or value.
void set_enum_by_nick(GObject* object, const char* property, const char* nick) {
  GParamSpec* param = g_object_class_find_property(G_OBJECT_GET_CLASS(object), property);
  if (!param || !G_IS_PARAM_SPEC_ENUM(param)) return;
  if (GEnumValue* v = g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(param)->enum_class, nick))
    g_object_set(object, property, v->value, nullptr);
}

void set_false(GObject* object, const char* property) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), property)) g_object_set(object, property, FALSE, nullptr);
}

// WebKit came with the webview library, loaded privately: its functions are
// asked of its file, which this program does not link.
void* webkit_symbol(const char* name) {
  static void* lib = dlopen("libwebkitgtk-6.0.so.4", RTLD_NOW | RTLD_NOLOAD);
  return lib ? dlsym(lib, name) : nullptr;
}

// The environment's proxies, with this machine's addresses direct. WebKit's
// default would ask the system's resolver, which sends loopback to a proxy
// named in the environment.
void use_program_proxies(GObject* web_view) {
  using GetSession = GObject* (*)(GObject*);
  using GetType = GType (*)();
  using SettingsNew = void* (*)(const char* default_uri, const char* const* ignore_hosts);
  using AddScheme = void (*)(void* settings, const char* scheme, const char* uri);
  using SettingsFree = void (*)(void* settings);
  using SetProxy = void (*)(GObject* session, int mode, void* settings);
  static const auto get_session = reinterpret_cast<GetSession>(webkit_symbol("webkit_web_view_get_network_session"));
  static const auto mode_type = reinterpret_cast<GetType>(webkit_symbol("webkit_network_proxy_mode_get_type"));
  static const auto settings_new = reinterpret_cast<SettingsNew>(webkit_symbol("webkit_network_proxy_settings_new"));
  static const auto add_scheme =
      reinterpret_cast<AddScheme>(webkit_symbol("webkit_network_proxy_settings_add_proxy_for_scheme"));
  static const auto settings_free = reinterpret_cast<SettingsFree>(webkit_symbol("webkit_network_proxy_settings_free"));
  static const auto set_proxy = reinterpret_cast<SetProxy>(webkit_symbol("webkit_network_session_set_proxy_settings"));
  if (!get_session || !mode_type || !settings_new || !add_scheme || !settings_free || !set_proxy) return;
  GObject* session = get_session(web_view);  // the view's own, not a reference
  if (!session) return;
  const WebViewProxy proxy = web_view_proxy_from_environment();
  auto* modes = static_cast<GEnumClass*>(g_type_class_ref(mode_type()));
  GEnumValue* mode = g_enum_get_value_by_nick(modes, proxy.direct ? "no-proxy" : "custom");
  if (mode && proxy.direct) {
    set_proxy(session, mode->value, nullptr);
  } else if (mode) {
    std::vector<const char*> ignore;
    for (const auto& host : proxy.ignore_hosts) ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    void* settings = settings_new(proxy.default_uri.empty() ? nullptr : proxy.default_uri.c_str(), ignore.data());
    for (const auto& [scheme, uri] : proxy.by_scheme) add_scheme(settings, scheme.c_str(), uri.c_str());
    set_proxy(session, mode->value, settings);
    settings_free(settings);
  }
  g_type_class_unref(modes);
}

// What keep_on_origin keeps for its view, freed with the view.
struct OriginKeeper {
  std::string own_prefix;  // the origin and "/"
  std::string origin;
  std::function<void(const std::string&)> open_elsewhere;
};

bool on_own_origin(const OriginKeeper& k, std::string_view uri) {
  return uri == k.origin || uri.starts_with(k.own_prefix);
}

// WebKit's enum values as the headers have them, which are its API:
// WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, _NEW_WINDOW_ACTION, _RESPONSE.
constexpr int kNavigationAction = 0, kNewWindowAction = 1;

gboolean on_decide_policy(GObject*, GObject* decision, int type, gpointer data) {
  using GetAction = void* (*)(GObject*);
  using GetRequest = GObject* (*)(void*);
  using GetUri = const char* (*)(GObject*);
  using IsUserGesture = gboolean (*)(void*);
  using Decide = void (*)(GObject*);
  static const auto get_action =
      reinterpret_cast<GetAction>(webkit_symbol("webkit_navigation_policy_decision_get_navigation_action"));
  static const auto get_request = reinterpret_cast<GetRequest>(webkit_symbol("webkit_navigation_action_get_request"));
  static const auto get_uri = reinterpret_cast<GetUri>(webkit_symbol("webkit_uri_request_get_uri"));
  static const auto user_gesture =
      reinterpret_cast<IsUserGesture>(webkit_symbol("webkit_navigation_action_is_user_gesture"));
  static const auto ignore = reinterpret_cast<Decide>(webkit_symbol("webkit_policy_decision_ignore"));
  if (type != kNavigationAction && type != kNewWindowAction) return FALSE;
  if (!get_action || !get_request || !get_uri || !user_gesture || !ignore) return FALSE;
  const auto& keeper = *static_cast<OriginKeeper*>(data);
  void* action = get_action(decision);
  GObject* request = action ? get_request(action) : nullptr;
  const char* uri_text = request ? get_uri(request) : nullptr;
  const std::string uri = uri_text ? uri_text : "";
  if (type == kNavigationAction && on_own_origin(keeper, uri)) return FALSE;  // WebKit's own decision
  // Elsewhere: a web address the user clicked opens in the system browser;
  // nothing leaves the window.
  if ((uri.starts_with("http://") || uri.starts_with("https://")) && user_gesture(action) && keeper.open_elsewhere)
    keeper.open_elsewhere(uri);
  ignore(decision);
  return TRUE;
}

// GTK 4 sizes a tooltip's label by its count of characters, each as wide as
// a Latin letter: a Chinese text, whose characters are twice that, wraps
// after half its characters ("选择工" over "作目录"), and a longer one wraps
// short of the width it takes. The label is made as wide as its text
// instead, up to GTK's own limit of 50 letters, its lines filled and broken
// at words (within one only where it is longer than a line).
constexpr int kTooltipChars = 50;

// The tooltip window GTK keeps for the view's window (a child of that
// window), or null.
GtkWidget* tooltip_window_of(GtkWidget* view) {
  static const GType tooltip_window = g_type_from_name("GtkTooltipWindow");
  GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(view));
  if (!root || !tooltip_window) return nullptr;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
    if (G_TYPE_CHECK_INSTANCE_TYPE(child, tooltip_window)) return child;
  return nullptr;
}

GtkLabel* first_label(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return GTK_LABEL(widget);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
    if (GtkLabel* label = first_label(child)) return label;
  return nullptr;
}

// Runs before the view's own answer, which it asks for itself, so that the
// label is set after the view has set its text.
gboolean on_query_tooltip(GtkWidget* view, int x, int y, gboolean keyboard, GtkTooltip* tooltip, gpointer) {
  auto query = GTK_WIDGET_GET_CLASS(view)->query_tooltip;
  if (!query || !query(view, x, y, keyboard, tooltip)) return FALSE;
  if (GtkWidget* window = tooltip_window_of(view)) {
    if (GtkLabel* label = first_label(window)) {
      gtk_label_set_wrap(label, TRUE);
      gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
      gtk_label_set_natural_wrap_mode(label, GTK_NATURAL_WRAP_NONE);
      gtk_label_set_max_width_chars(label, kTooltipChars);
    }
  }
  return TRUE;
}

}  // namespace

void keep_on_origin(void* view, const std::string& origin, std::function<void(const std::string&)> open_elsewhere) {
  if (!view || !G_IS_OBJECT(view)) return;
  auto* keeper = new OriginKeeper{origin + "/", origin, std::move(open_elsewhere)};
  g_signal_connect_data(G_OBJECT(view), "decide-policy", G_CALLBACK(&on_decide_policy), keeper,
                        [](gpointer data, GClosure*) { delete static_cast<OriginKeeper*>(data); }, GConnectFlags(0));
}

void use_program_web_view_settings(void* view) {
  using Getter = GObject* (*)(GObject*);
  using SetCacheModel = void (*)(GObject*, int);
  using GetType = GType (*)();
  static const auto get_settings = reinterpret_cast<Getter>(webkit_symbol("webkit_web_view_get_settings"));
  static const auto get_context = reinterpret_cast<Getter>(webkit_symbol("webkit_web_view_get_context"));
  static const auto set_cache_model = reinterpret_cast<SetCacheModel>(webkit_symbol("webkit_web_context_set_cache_model"));
  static const auto cache_model_type = reinterpret_cast<GetType>(webkit_symbol("webkit_cache_model_get_type"));
  if (!view || !G_IS_OBJECT(view)) return;
  auto* web_view = G_OBJECT(view);
  // The view's own objects, not references: its settings and its context.
  if (GObject* settings = get_settings ? get_settings(web_view) : nullptr) {
    // The page is text and simple boxes: GPU compositing buys it nothing,
    // and where GL is drawn in software it costs the first paint seconds and
    // the web process about 100 MB.
    set_enum_by_nick(settings, "hardware-acceleration-policy", "never");
    set_false(settings, "enable-developer-extras");
    set_false(settings, "javascript-can-open-windows-automatically");
    set_false(settings, "enable-back-forward-navigation-gestures");
  }
  // One local page: no memory caches for browsing history or other sites.
  GObject* context = get_context ? get_context(web_view) : nullptr;
  if (context && set_cache_model && cache_model_type) {
    auto* models = static_cast<GEnumClass*>(g_type_class_ref(cache_model_type()));
    if (GEnumValue* v = g_enum_get_value_by_nick(models, "document-viewer")) set_cache_model(context, v->value);
    g_type_class_unref(models);
  }
  use_program_proxies(web_view);
  if (GTK_IS_WIDGET(view)) g_signal_connect(view, "query-tooltip", G_CALLBACK(&on_query_tooltip), nullptr);
}

}  // namespace nalvo::platform
