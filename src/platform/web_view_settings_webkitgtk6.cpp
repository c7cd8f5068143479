#include "platform/web_view_settings.h"

#include <dlfcn.h>
#include <glib-object.h>

#include <cstdlib>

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

}  // namespace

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
}

void use_program_window_renderer() { ::setenv("GSK_RENDERER", "cairo", /*overwrite=*/0); }

}  // namespace nalvo::platform
