// The desktop as the Windows actions see it: a small port over cursor, input
// records, pauses, screen size, capture, clipboard, windows and shell. The
// actions are written against it so that a recording fake can check their
// exact input sequences without a desktop; desktop_win32.cpp is the real one.
//
// Every member may be called from several worker threads at once; the desktop
// itself is shared, so overlapping actions interleave their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace nalvo::cua_actions::windows {

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// Mouse record flags (the system's own values).
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::int32_t kWheelNotch = 120;

// Keyboard record flags.
inline constexpr std::uint32_t kKeyExtended = 0x0001;
inline constexpr std::uint32_t kKeyUp = 0x0002;

// A character as the active keyboard layout types it: a virtual-key code and
// the modifiers that must be held with it.
struct LayoutKey {
  std::uint16_t vk = 0;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};

enum class ClipboardUse { Shared, Private };

// What a clipboard write did. Not done, it may still have emptied the
// clipboard on the way, and then what was on it is gone.
struct ClipboardSet {
  bool done = false;
  bool emptied = false;
  explicit operator bool() const { return done; }
};

// One top-level window, as listed from the top of the window stack down.
struct WindowInfo {
  std::uint64_t handle = 0;
  bool visible = false;
  std::string title;  // UTF-8; unpaired surrogates already replaced by U+FFFD
  std::uint32_t ex_style = 0;
};

// Bounds of one child run: how long it may take and how much of each output
// stream is kept (the rest is read and dropped, so the child never blocks on
// a full pipe).
struct RunLimits {
  int time_limit_ms = 0;
  std::size_t max_output_bytes = 0;
};

// What a finished child process left behind, its output already decoded to
// UTF-8 from the encoding the child wrote in.
struct ProcessOutput {
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
  bool timed_out = false;  // ended by us at the time limit; exit_code means nothing
  bool out_cut = false;    // more was written than was kept
  bool err_cut = false;
};

class DesktopPort {
 public:
  virtual ~DesktopPort() = default;

  // Pixel size of the primary display, read afresh each call.
  virtual ScreenSize screen_size() = 0;
  // Places the pointer; the system keeps it on the screen.
  virtual void set_cursor_pos(std::int32_t x, std::int32_t y) = 0;
  // One mouse record with dx = dy = 0 and no absolute flag; false when the
  // system refused it (another desktop is active, input is blocked).
  virtual bool send_mouse(std::uint32_t flags, std::int32_t mouse_data) = 0;
  // One keyboard record for a virtual-key code; false when refused.
  virtual bool send_key(std::uint16_t vk, std::uint32_t flags) = 0;
  virtual void pause_ms(int ms) = 0;
  // How the active keyboard layout types the character, or nullopt when it
  // has no key for it.
  virtual std::optional<LayoutKey> layout_key(char32_t c) = 0;

  // The primary display, width x height pixels of four bytes (blue, green,
  // red, unused), rows top to bottom. Fails only when there is no screen
  // device context ("GetDC failed"); pixels the system did not fill are zero.
  virtual Result<std::vector<std::uint8_t>> capture_screen(ScreenSize size) = 0;

  // The clipboard's Unicode text, nullopt when it holds none or it cannot be
  // read; an error when the clipboard cannot be opened (another program has
  // it open), which may pass in a moment.
  virtual Result<std::optional<std::string>> clipboard_text() = 0;
  // Empties the clipboard and puts the text on it; not done when it did not
  // get there, emptied unless the clipboard could not be opened. The text
  // ends at its first zero character. Private text is also marked to stay out
  // of clipboard history, cloud clipboard and clipboard monitors; not done
  // when it could not be marked (the clipboard is then left empty, never
  // holding the text unmarked).
  virtual ClipboardSet set_clipboard_text(const std::string& text, ClipboardUse use) = 0;
  // Empties the clipboard; false when it cannot be opened.
  virtual bool clear_clipboard() = 0;

  virtual std::vector<WindowInfo> top_level_windows() = 0;
  // Restores a minimised window.
  virtual void restore_window(std::uint64_t window) = 0;
  // Makes the window the foreground window, attaching to the current
  // foreground thread's input when that is another thread.
  virtual void set_foreground(std::uint64_t window) = 0;
  virtual std::uint32_t window_process_id(std::uint64_t window) = 0;

  // Hands a file, shortcut or program name to the shell to open, with no
  // error dialogs and no command interpreter in between; true on success.
  virtual bool shell_open(const std::string& file) = 0;
  // Runs a program by name with the given arguments, without a console
  // window, standard input empty and both outputs captured. Waits for the
  // program itself, not for its pipes: what it started and left holding them
  // open does not keep the call waiting. At the time limit the program is
  // ended. Fails with the system's description when it cannot be started.
  virtual Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                            const RunLimits& limits) = 0;

  // An environment variable, nullopt when unset or not valid Unicode.
  virtual std::optional<std::string> env(const std::string& name) = 0;
  virtual bool file_exists(const std::string& path) = 0;

  // One diagnostic line to the program's standard error (no line feed given).
  virtual void print_error_line(const std::string& line) = 0;
};

}  // namespace nalvo::cua_actions::windows
