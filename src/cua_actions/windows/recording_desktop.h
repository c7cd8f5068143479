// A recording fake of the desktop port: every call that acts on the desktop
// is written to a log as one readable line ("cursor 960,540", "pause 50",
// "mouse left_down", "key 0x11 down ext"), and the answers the actions read
// (screen size, clipboard, windows, programs) are set by the test.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cua_actions/windows/desktop_port.h"

namespace nalvo::cua_actions::windows {

class RecordingDesktop : public DesktopPort {
 public:
  // What the test sets.
  ScreenSize screen{1920, 1080};
  std::vector<std::uint8_t> capture;  // empty: a black capture of the screen size
  bool get_dc_fails = false;
  std::optional<std::string> clipboard;
  bool clipboard_private = false;  // the text on it is marked private
  int clipboard_open_failures = 0;  // the next N reads find the clipboard busy
  int clipboard_set_failures = 0;   // the next N sets fail, the clipboard untouched (busy)
  int clipboard_mark_failures = 0;  // the next N private sets empty the clipboard and fail (marks refused)
  // The keyboard layout: how it types a character (default: United States).
  std::function<std::optional<LayoutKey>(char32_t)> on_layout_key;
  // Records the system refuses, by their log line ("key 0x11 down"); a
  // refused record is logged with " refused" after it.
  std::function<bool(const std::string&)> refuse_input = [](const std::string&) { return false; };
  std::vector<WindowInfo> windows;
  std::map<std::uint64_t, std::uint32_t> window_pids;
  // Called for every shell_open; true when it "starts" something. It may add
  // a window to `windows`.
  std::function<bool(const std::string&)> on_shell_open = [](const std::string&) { return false; };
  std::function<Result<ProcessOutput>(const std::string&, const std::vector<std::string>&)> on_run =
      [](const std::string&, const std::vector<std::string>&) -> Result<ProcessOutput> {
    return make_error("not found");
  };
  RunLimits last_run_limits;
  std::map<std::string, std::string> environment;
  std::vector<std::string> existing_files;

  // What the actions did.
  std::vector<std::string> log;
  std::vector<std::string> stderr_lines;
  // The log without pauses, for tests about input only.
  std::vector<std::string> input_only() const;

  ScreenSize screen_size() override;
  void set_cursor_pos(std::int32_t x, std::int32_t y) override;
  bool send_mouse(std::uint32_t flags, std::int32_t mouse_data) override;
  bool send_key(std::uint16_t vk, std::uint32_t flags) override;
  void pause_ms(int ms) override;
  std::optional<LayoutKey> layout_key(char32_t c) override;
  Result<std::vector<std::uint8_t>> capture_screen(ScreenSize size) override;
  Result<std::optional<std::string>> clipboard_text() override;
  ClipboardSet set_clipboard_text(const std::string& text, ClipboardUse use) override;
  bool clear_clipboard() override;
  std::vector<WindowInfo> top_level_windows() override;
  void restore_window(std::uint64_t window) override;
  void set_foreground(std::uint64_t window) override;
  std::uint32_t window_process_id(std::uint64_t window) override;
  bool shell_open(const std::string& file) override;
  Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                    const RunLimits& limits) override;
  std::optional<std::string> env(const std::string& name) override;
  bool file_exists(const std::string& path) override;
  void print_error_line(const std::string& line) override;

 private:
  std::mutex mu_;
  void add(std::string line);
  bool input(std::string line);
};

}  // namespace nalvo::cua_actions::windows
