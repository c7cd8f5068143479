/*
 * A desktop for tests that performs nothing: actions become lines of text in one log, in call
 * order, and answers come from fields and callbacks the test sets. Mouse and key events share one
 * path, on which a callback can refuse them. Failure counters make the next calls fail and count
 * down, so retries can be followed. Plain queries, such as the window list or the environment,
 * leave no line. The mutex guards additions to the log and to the error lines, not the other
 * fields.
 */
#include "cua_actions/windows/recording_desktop.h"

#include "cua_actions/windows/keys.h"

#include <algorithm>
#include <cstdio>

namespace nalvo::cua_actions::windows {

void RecordingDesktop::add(std::string line) {
  std::lock_guard<std::mutex> lock(mu_);
  log.push_back(std::move(line));
}

// Drops the lines that begin with "pause " and keeps all others, so captures, clipboard and
// program lines stay in too. It reads the log without the lock: call it once the threads that add
// lines are done.
std::vector<std::string> RecordingDesktop::input_only() const {
  std::vector<std::string> out;
  for (const std::string& l : log)
    if (l.rfind("pause ", 0) != 0) out.push_back(l);
  return out;
}

ScreenSize RecordingDesktop::screen_size() { return screen; }

void RecordingDesktop::set_cursor_pos(std::int32_t x, std::int32_t y) {
  add("cursor " + std::to_string(x) + "," + std::to_string(y));
}

bool RecordingDesktop::input(std::string line) {
  // The callback sees the line as it would be logged, before " refused" is added. A refused event
  // is logged as well, so the log shows attempts and not just successes.
  const bool refused = refuse_input(line);
  add(refused ? line + " refused" : std::move(line));
  return !refused;
}

bool RecordingDesktop::send_mouse(std::uint32_t flags, std::int32_t mouse_data) {
  std::string name;
  // The whole value is compared, so a combination of flags gets the "flags=" form with its number.
  switch (flags) {
    case kMouseMove: name = "move"; break;
    case kMouseLeftDown: name = "left_down"; break;
    case kMouseLeftUp: name = "left_up"; break;
    case kMouseRightDown: name = "right_down"; break;
    case kMouseRightUp: name = "right_up"; break;
    case kMouseWheel: name = "wheel"; break;
    default: name = "flags=" + std::to_string(flags);
  }
  // A negative number brings its own sign: 120 gives "mouse wheel +120" and -120 "mouse wheel
  // -120". Zero is left out.
  if (mouse_data != 0) name += (mouse_data > 0 ? " +" : " ") + std::to_string(mouse_data);
  return input("mouse " + name);
}

bool RecordingDesktop::send_key(std::uint16_t vk, std::uint32_t flags) {
  // The longest line, "key 0xFFFF down ext", has 19 characters and fits.
  char buf[32];
  std::snprintf(buf, sizeof buf, "key 0x%02X %s%s", vk, (flags & kKeyUp) ? "up" : "down",
                (flags & kKeyExtended) ? " ext" : "");
  return input(buf);
}

void RecordingDesktop::pause_ms(int ms) { add("pause " + std::to_string(ms)); }

std::optional<LayoutKey> RecordingDesktop::layout_key(char32_t c) {
  // When set, the callback answers for every character; its nullopt is final and does not fall
  // back to the layout below.
  if (on_layout_key) return on_layout_key(c);
  // A United States layout, as the system reports it: letters and digits
  // too, and a line feed as Ctrl+Enter.
  if (c >= 'a' && c <= 'z') return LayoutKey{static_cast<std::uint16_t>(c - 32)};
  if (c >= 'A' && c <= 'Z') return LayoutKey{static_cast<std::uint16_t>(c), true};
  // Must come before us_layout_key, which would answer a line feed with plain Enter.
  if (c == '\n') return LayoutKey{0x0D, false, true};
  return us_layout_key(c);
}

Result<std::vector<std::uint8_t>> RecordingDesktop::capture_screen(ScreenSize size) {
  add("capture " + std::to_string(size.width) + "x" + std::to_string(size.height));
  if (get_dc_fails) return make_error("GetDC failed");
  // A preset capture is returned whatever size was asked for, so the test must give it width *
  // height * 4 bytes. Without one the picture is all zeros.
  if (!capture.empty()) return capture;
  return std::vector<std::uint8_t>(static_cast<size_t>(size.width) * size.height * 4, 0);
}

Result<std::optional<std::string>> RecordingDesktop::clipboard_text() {
  // With a count of 2, two calls report "busy" and the third gives the text. An empty optional is
  // a success: the clipboard holds no text.
  if (clipboard_open_failures > 0) {
    --clipboard_open_failures;
    add("clipboard busy");
    return make_error("busy");
  }
  return clipboard;
}

// The first value of the result tells whether the text was set, the second whether the old content
// is gone. A plain failure leaves the clipboard as it was, {false, false}; a failed private mark
// empties it, {false, true}.
ClipboardSet RecordingDesktop::set_clipboard_text(const std::string& text, ClipboardUse use) {
  if (clipboard_set_failures > 0) {
    --clipboard_set_failures;
    add("clipboard set failed");
    return {false, false};
  }
  // Text ends at its first zero character, in the log and in the stored value; without one, find
  // gives npos and the whole text is kept.
  std::string cut = text.substr(0, text.find('\0'));
  const bool priv = use == ClipboardUse::Private;
  // Only private calls that got past the first counter use up a mark failure.
  if (priv && clipboard_mark_failures > 0) {
    --clipboard_mark_failures;
    add("clipboard set private failed, emptied");
    clipboard.reset();
    clipboard_private = false;
    return {false, true};
  }
  add(std::string(priv ? "clipboard set private \"" : "clipboard set \"") + cut + "\"");
  clipboard = cut;
  clipboard_private = priv;
  return {true, true};
}

bool RecordingDesktop::clear_clipboard() {
  add("clipboard clear");
  clipboard.reset();
  clipboard_private = false;
  return true;
}

std::vector<WindowInfo> RecordingDesktop::top_level_windows() { return windows; }

void RecordingDesktop::restore_window(std::uint64_t window) { add("restore " + std::to_string(window)); }

void RecordingDesktop::set_foreground(std::uint64_t window) { add("foreground " + std::to_string(window)); }

std::uint32_t RecordingDesktop::window_process_id(std::uint64_t window) {
  auto it = window_pids.find(window);
  return it == window_pids.end() ? 0 : it->second;
}

bool RecordingDesktop::shell_open(const std::string& file) {
  // Logged before the callback runs, so lines the callback causes come after this one.
  add("shell_open " + file);
  return on_shell_open(file);
}

Result<ProcessOutput> RecordingDesktop::run_program(const std::string& program, const std::vector<std::string>& args,
                                                    const RunLimits& limits) {
  // The limits are not part of the log line; only those of the latest call are kept.
  last_run_limits = limits;
  std::string line = "run " + program;
  // Brackets keep arguments with blanks apart: "b c" and "d" give " [b c] [d]".
  for (const std::string& a : args) line += " [" + a + "]";
  add(line);
  return on_run(program, args);
}

std::optional<std::string> RecordingDesktop::env(const std::string& name) {
  auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

bool RecordingDesktop::file_exists(const std::string& path) {
  // Paths are compared as exact text, so case and slashes must match the test's list.
  return std::find(existing_files.begin(), existing_files.end(), path) != existing_files.end();
}

void RecordingDesktop::print_error_line(const std::string& line) {
  // Error lines go to a list of their own under the same mutex, so their order relative to the log
  // is not recorded.
  std::lock_guard<std::mutex> lock(mu_);
  stderr_lines.push_back(line);
}

}  // namespace nalvo::cua_actions::windows
