#include "cua_actions/windows/actions.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "cua_actions/windows/image.h"
#include "cua_actions/windows/keys.h"
#include "cua_actions/windows/text.h"
#include "protocol/protocol.h"

namespace nalvo::cua_actions::windows {

namespace {

using Json = nlohmann::json;
using protocol::error_result;
using protocol::ok_result;

struct Point32 {
  std::int32_t x, y;
};

Point32 to_screen(DesktopPort& d, const std::vector<double>& numbers) {
  ScreenSize s = d.screen_size();
  protocol::PixelPoint p = protocol::to_pixels(numbers, s.width, s.height);
  return {protocol::saturate_i32(p.x), protocol::saturate_i32(p.y)};
}

// ---- screenshot ----

Json screenshot(DesktopPort& d) {
  const ScreenSize screen = d.screen_size();
  if (screen.width <= 0 || screen.height <= 0) return error_result("No primary display to capture");
  auto capture = d.capture_screen(screen);
  if (!capture) return error_result(capture.error());
  auto url = encode_capture_data_url(capture->data(), screen);
  if (!url) return error_result(url.error());
  std::vector<std::uint8_t>().swap(capture.value());
  const ScreenSize pic = picture_size(screen);
  return ok_result(Json{{"height", pic.height}, {"image", std::move(url.value())}, {"width", pic.width}});
}

// ---- pointer ----

constexpr const char* kMouseRefused = "Mouse input was refused by the system";
constexpr const char* kKeysRefused = "Keyboard input was refused by the system";

// A button that went down must come up again, or it stays held for the whole
// desktop; a refused release is tried again briefly.
bool release_button(DesktopPort& d, std::uint32_t up_flag) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (d.send_mouse(up_flag, 0)) return true;
    d.pause_ms(20);
  }
  return false;
}

Json handle_click(DesktopPort& d, const Json& params, bool right) {
  auto pos = protocol::read_strict_position(params, "position");
  if (!pos) return error_result("Missing position");
  Point32 p = to_screen(d, *pos);
  d.set_cursor_pos(p.x, p.y);
  d.pause_ms(50);
  if (!d.send_mouse(right ? kMouseRightDown : kMouseLeftDown, 0)) return error_result(kMouseRefused);
  d.pause_ms(50);
  const bool released = release_button(d, right ? kMouseRightUp : kMouseLeftUp);
  d.pause_ms(100);
  return released ? ok_result() : error_result(kMouseRefused);
}

Json move(DesktopPort& d, const Json& params) {
  auto pos = protocol::read_strict_position(params, "position");
  if (!pos) return error_result("Missing position");
  Point32 p = to_screen(d, *pos);
  d.set_cursor_pos(p.x, p.y);
  return ok_result();
}

// A JSON integer of the 64-bit range narrowed to its low 32 bits, else 5.
// Where those bits would turn the wheel the other way or not at all (as for
// 4294967295 or 4294967296) the amount saturates instead.
std::int32_t scroll_amount(const Json& params) {
  const std::int64_t wide = protocol::read_integer(params, "amount").value_or(5);
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
  if (wide != 0 && (low == 0 || (low > 0) != (wide > 0))) return protocol::saturate_i32(wide);
  return low;
}

Json scroll(DesktopPort& d, const Json& params) {
  auto pos = protocol::read_strict_position(params, "position");
  if (!pos) return error_result("Missing position");
  const std::int32_t amount = scroll_amount(params);
  const std::int64_t magnitude = amount < 0 ? -static_cast<std::int64_t>(amount) : amount;
  const int notches = static_cast<int>(std::min<std::int64_t>(magnitude, 25));
  const std::int32_t delta = amount > 0 ? kWheelNotch : -kWheelNotch;
  Point32 p = to_screen(d, *pos);
  d.set_cursor_pos(p.x, p.y);
  d.pause_ms(50);
  for (int i = 0; i < notches; ++i) {
    if (!d.send_mouse(kMouseWheel, delta)) return error_result(kMouseRefused);
    d.pause_ms(3);
  }
  return ok_result();
}

Json drag(DesktopPort& d, const Json& params) {
  auto p1 = protocol::read_lenient_position(params, "position1");
  if (!p1) return error_result("Missing position1");
  auto p2 = protocol::read_lenient_position(params, "position2");
  if (!p2) return error_result("Missing position2");
  if (p1->size() < 2 || p2->size() < 2) return error_result("Invalid positions");
  ScreenSize s = d.screen_size();
  protocol::PixelPoint a = protocol::to_pixels(*p1, s.width, s.height);
  s = d.screen_size();
  protocol::PixelPoint b = protocol::to_pixels(*p2, s.width, s.height);
  auto place = [&](double x, double y) { d.set_cursor_pos(protocol::saturate_i32(x), protocol::saturate_i32(y)); };
  place(a.x, a.y);
  d.pause_ms(50);
  if (!d.send_mouse(kMouseLeftDown, 0)) return error_result(kMouseRefused);
  d.pause_ms(50);
  bool refused = false;
  for (int i = 1; i <= 30 && !refused; ++i) {
    const double t = i / 30.0;
    place(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
    refused = !d.send_mouse(kMouseMove, 0);
    d.pause_ms(10);
  }
  place(b.x, b.y);
  d.pause_ms(50);
  if (!release_button(d, kMouseLeftUp) || refused) return error_result(kMouseRefused);
  return ok_result();
}

// ---- keyboard ----

constexpr std::uint16_t kVkShift = 0x10, kVkCtrl = 0x11, kVkAlt = 0x12, kVkV = 0x56;

std::uint32_t key_flags(std::uint16_t vk) { return is_extended_vk(vk) ? kKeyExtended : 0; }

// The keys one action holds down. Once the system refuses a record (an
// elevated window came to the front, the desktop was locked) nothing more is
// pressed, and every key that went down is released again: a modifier left
// down would stay down desktop-wide.
class HeldKeys {
 public:
  explicit HeldKeys(DesktopPort& d) : d_(d) {}
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  ~HeldKeys() { release_to(0); }

  void down(std::uint16_t vk) {
    if (refused_) return;
    if (d_.send_key(vk, key_flags(vk))) {
      held_.push_back(vk);
    } else {
      refused_ = true;
    }
  }
  // Releases the latest keys until `depth` are left held, latest first; a
  // refused release is tried again briefly.
  void release_to(std::size_t depth) {
    while (held_.size() > depth) {
      const std::uint16_t vk = held_.back();
      held_.pop_back();
      bool done = false;
      for (int attempt = 0; attempt < 3 && !done; ++attempt) {
        done = d_.send_key(vk, key_flags(vk) | kKeyUp);
        if (!done) d_.pause_ms(20);
      }
      if (!done) refused_ = true;
    }
  }
  std::size_t depth() const { return held_.size(); }
  bool refused() const { return refused_; }

 private:
  DesktopPort& d_;
  std::vector<std::uint16_t> held_;
  bool refused_ = false;
};

// The modifiers a layout key needs, in press order. A lone Ctrl state comes
// only with control characters (Ctrl+letter), which a key name never means;
// Ctrl with Alt is AltGr and is kept.
std::vector<std::uint16_t> layout_modifiers(const LayoutKey& k) {
  std::vector<std::uint16_t> mods;
  if (k.shift) mods.push_back(kVkShift);
  if (k.ctrl && k.alt) {
    mods.push_back(kVkCtrl);
    mods.push_back(kVkAlt);
  } else if (k.alt) {
    mods.push_back(kVkAlt);
  }
  return mods;
}

Json press(DesktopPort& d, const Json& params) {
  auto key = protocol::read_text(params, "key");
  if (!key) return error_result("Missing key");
  const std::string name = normalize_press_key(*key);
  auto k = win_key_name_to_vk(d, name);
  if (!k) return error_result("Unknown key: " + name);
  HeldKeys held(d);
  for (std::uint16_t m : layout_modifiers(*k)) held.down(m);
  held.down(k->vk);
  if (!held.refused()) d.pause_ms(50);
  held.release_to(0);
  return held.refused() ? error_result(kKeysRefused) : ok_result();
}

Json press_combination(DesktopPort& d, const Json& params) {
  std::vector<std::string> names;
  for (const char* k : {"key1", "key2", "key3"})
    if (auto v = protocol::read_text(params, k)) names.push_back(normalize_combination_key(*v));
  if (names.size() < 2) return error_result("Need at least 2 keys");
  std::vector<std::uint16_t> mods, keys;
  auto add_mod = [&](std::uint16_t vk) {
    if (std::find(mods.begin(), mods.end(), vk) == mods.end()) mods.push_back(vk);
  };
  auto add_key = [&](const LayoutKey& k) {
    for (std::uint16_t m : layout_modifiers(k)) add_mod(m);
    keys.push_back(k.vk);
  };
  for (const std::string& n : names) {
    if (auto m = combination_modifier_vk(n)) {
      mods.push_back(*m);
    } else if (auto k = win_key_name_to_vk(d, n)) {
      add_key(*k);
    }
  }
  if (keys.empty()) {
    if (auto k = win_key_name_to_vk(d, names.back())) add_key(*k);
  }
  HeldKeys held(d);
  for (std::uint16_t m : mods) held.down(m);
  const std::size_t mods_held = held.depth();
  if (!held.refused()) {
    d.pause_ms(20);
    for (std::uint16_t k : keys) held.down(k);
  }
  if (!held.refused()) d.pause_ms(50);
  held.release_to(mods_held);
  d.pause_ms(20);
  held.release_to(0);
  return held.refused() ? error_result(kKeysRefused) : ok_result();
}

// Up to three attempts, with a pause after each one that fails.
template <typename Fn>
bool retry_clipboard(DesktopPort& d, Fn&& attempt) {
  for (int i = 0; i < 3; ++i) {
    if (attempt()) return true;
    d.pause_ms(50);
  }
  return false;
}

Json type_text(DesktopPort& d, const Json& params) {
  auto text = protocol::read_text(params, "text");
  if (!text) return error_result("Missing text");
  // The text may be a password: the preview names only its length.
  d.print_error_line("[CUA-type-win] text=<" + std::to_string(utf8_to_u32(*text).size()) + " characters>");
  // Another program may have the clipboard open for a moment: try a few
  // times before deciding there is nothing to put back.
  std::optional<std::string> saved;
  retry_clipboard(d, [&] {
    auto read = d.clipboard_text();
    if (read) saved = std::move(read.value());
    return read.ok();
  });
  // The text is often a password: kept out of clipboard history and sync.
  if (auto set = d.set_clipboard_text(*text, ClipboardUse::Private); !set) {
    // Emptied on the way (its marks refused, say): what was saved goes back.
    if (set.emptied && saved)
      retry_clipboard(d, [&] { return static_cast<bool>(d.set_clipboard_text(*saved, ClipboardUse::Shared)); });
    return error_result("Failed to set clipboard text");
  }
  d.pause_ms(50);
  HeldKeys held(d);
  held.down(kVkCtrl);
  if (!held.refused()) {
    d.pause_ms(10);
    held.down(kVkV);
  }
  if (!held.refused()) d.pause_ms(10);
  held.release_to(1);
  if (!held.refused()) d.pause_ms(10);
  held.release_to(0);
  d.pause_ms(100);
  // The typed text never stays behind: the saved text goes back, and with
  // none saved (or when that fails) the clipboard is emptied.
  bool restored = saved && retry_clipboard(d, [&] { return static_cast<bool>(d.set_clipboard_text(*saved, ClipboardUse::Shared)); });
  if (!restored) retry_clipboard(d, [&] { return d.clear_clipboard(); });
  return held.refused() ? error_result(kKeysRefused) : ok_result();
}

// ---- applications and scripts ----

void force_foreground(DesktopPort& d, std::uint64_t window) {
  d.restore_window(window);
  d.pause_ms(50);
  d.set_foreground(window);
}

Json open_app(DesktopPort& d, AppIndex& index, const Json& params) {
  auto app_name = protocol::read_text(params, "app_name");
  if (!app_name) return error_result("Missing app_name");
  app_name = sanitize_utf8(*app_name);
  if (auto w = win_find_window(d, *app_name)) {
    force_foreground(d, *w);
    return ok_result(Json{{"app_name", *app_name}, {"pid", d.window_process_id(*w)}});
  }
  std::optional<WinAppEntry> entry = choose_app_entry(index.get(d), *app_name);
  // Every means goes through the shell's open with no command interpreter, so
  // no character of a name acts as command syntax.
  bool started = false;
  if (entry && !entry->lnk_path.empty()) started = d.shell_open(entry->lnk_path);
  if (!started && entry && !entry->exe.empty()) started = d.shell_open(entry->exe);
  if (!started && entry) started = d.shell_open(entry->name);
  if (!started) d.shell_open(*app_name);
  d.pause_ms(1500);
  const std::string searched = entry ? entry->name : *app_name;
  if (auto w = win_find_window(d, searched)) {
    force_foreground(d, *w);
    return ok_result(Json{{"app_name", searched}, {"pid", d.window_process_id(*w)}});
  }
  return ok_result(Json{{"app_name", *app_name}});
}

// A script may run this long; the worker thread is not held forever by one
// that waits for input or for a window nobody closes.
constexpr int kScriptTimeLimitMs = 120'000;
// Output kept per stream: the answer travels to the engine as one line.
constexpr std::size_t kScriptOutputLimit = 1 << 20;
constexpr const char* kOutputCutNote = "\n[output cut at 1 MiB]";

Json run_applescript(DesktopPort& d, const Json& params) {
  auto script = protocol::read_text(params, "script");
  if (!script) return error_result("Missing script");
  auto run = d.run_program("powershell", {"-NoProfile", "-NonInteractive", "-Command", *script},
                           {kScriptTimeLimitMs, kScriptOutputLimit});
  if (!run) return error_result("PowerShell failed: " + run.error());
  if (run->timed_out)
    return error_result("PowerShell script timed out after " + std::to_string(kScriptTimeLimitMs / 1000) +
                        " seconds and was stopped");
  std::string out = trim_unicode_space(run->out);
  if (run->out_cut) out += kOutputCutNote;
  if (run->exit_code == 0) return ok_result(Json{{"output", out}});
  std::string err = trim_unicode_space(run->err);
  if (run->err_cut) err += kOutputCutNote;
  return error_result(err.empty() ? out : err);
}

Json perform(DesktopPort& d, AppIndex& index, const std::string& action, const Json& params) {
  if (action == "screenshot") return screenshot(d);
  if (action == "click") return handle_click(d, params, false);
  if (action == "right_click") return handle_click(d, params, true);
  if (action == "type") return type_text(d, params);
  if (action == "press") return press(d, params);
  if (action == "press_combination") return press_combination(d, params);
  if (action == "scroll") return scroll(d, params);
  if (action == "drag") return drag(d, params);
  if (action == "move") return move(d, params);
  if (action == "open_app") return open_app(d, index, params);
  if (action == "run_applescript") return run_applescript(d, params);
  if (action == "check_permissions")
    return ok_result(Json{{"accessibility", true}, {"screen_recording", true}});
  return error_result("Unknown CUA action: " + sanitize_utf8(action));
}

}  // namespace

Json dispatch(DesktopPort& desktop, AppIndex& index, const std::string& action, const Json& params) {
  try {
    return perform(desktop, index, action, params);
  } catch (const std::exception& e) {
    // Out of memory for a huge capture, or a text that is not valid UTF-8 in
    // a result: still an answer, never an unwinding worker thread.
    return error_result(std::string("Action failed: ") + e.what());
  } catch (...) {
    return error_result("Action failed");
  }
}

}  // namespace nalvo::cua_actions::windows
