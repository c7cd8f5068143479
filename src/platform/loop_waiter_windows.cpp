/*
 * Turns accelerator strings into system hot keys and lets the loop thread sleep until one is
 * pressed or another thread wakes it. Presses arrive as messages in the queue of the thread that
 * registered them, so registering and waiting must happen on the same thread. A wake goes through
 * an event instead, which the wait watches together with the queue.
 */
#include <windows.h>

#include <cctype>
#include <mutex>
#include <utility>

#include "platform/loop_waiter.h"
#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

struct HotKey {
  UINT modifiers = 0;
  UINT vk = 0;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "CommandOrControl+Shift+2": modifiers, then one key (a letter, a digit,
// F1 to F24).
Result<HotKey> parse_accelerator(const std::string& accelerator) {
  HotKey key;
  std::string rest = accelerator;
  for (;;) {
    const size_t plus = rest.find('+');
    const std::string part = lower(rest.substr(0, plus));
    if (plus == std::string::npos) {
      if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
        // Virtual-key codes of letters and digits equal their uppercase ASCII codes: "a" gives
        // 0x41.
        key.vk = static_cast<UINT>(std::toupper(static_cast<unsigned char>(part[0])));
      } else if (part.size() >= 2 && part[0] == 'f' && part.find_first_not_of("0123456789", 1) == std::string::npos &&
                 part.size() <= 3) {
        // At most two digits get here, so stoi cannot overflow. "f5" gives VK_F1 + 4; "f0" and
        // "f25" leave vk at 0 and are refused below.
        const int n = std::stoi(part.substr(1));
        if (n >= 1 && n <= 24) key.vk = VK_F1 + static_cast<UINT>(n - 1);
      }
      if (key.vk == 0) return make_error("unsupported key in shortcut \"" + accelerator + "\"");
      return key;
    }
    if (part == "commandorcontrol" || part == "cmdorctrl" || part == "control" || part == "ctrl" ||
        part == "command" || part == "cmd") {
      key.modifiers |= MOD_CONTROL;
    } else if (part == "shift") {
      key.modifiers |= MOD_SHIFT;
    } else if (part == "alt" || part == "option") {
      key.modifiers |= MOD_ALT;
    } else if (part == "super" || part == "win" || part == "meta") {
      key.modifiers |= MOD_WIN;
    } else {
      // An empty part also ends here, as in "Ctrl++".
      return make_error("unknown modifier in shortcut \"" + accelerator + "\"");
    }
    rest = rest.substr(plus + 1);
  }
}

class MessageWaiter final : public LoopWaiter {
 public:
  // Auto-reset: a wake before the wait stays set, and the wait that sees it clears it.
  MessageWaiter() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~MessageWaiter() override {
    if (event_) CloseHandle(event_);
  }

  Result<void> register_shortcut(const std::string& accelerator) override {
    auto key = parse_accelerator(accelerator);
    if (!key) return make_error(key.error());
    std::lock_guard lock(mu_);
    // Ids are index + 1 and the name is stored only on success, so a failed id is used again.
    // MOD_NOREPEAT makes a held key count once.
    const int id = static_cast<int>(shortcuts_.size()) + 1;
    // No window: the presses come to this thread's message queue.
    if (!RegisterHotKey(nullptr, id, key->modifiers | MOD_NOREPEAT, key->vk))
      return make_error("the shortcut \"" + accelerator + "\" is held by another program or cannot be registered: " +
                        platform::win::last_error());
    shortcuts_.push_back(accelerator);
    return {};
  }

  std::vector<std::string> wait() override {
    std::vector<std::string> pressed;
    for (;;) {
      MSG msg;
      // The queue is emptied before sleeping, so presses already queued are returned in order
      // without a wait.
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_HOTKEY) {
          std::lock_guard lock(mu_);
          const size_t id = static_cast<size_t>(msg.wParam);
          if (id >= 1 && id <= shortcuts_.size()) pressed.push_back(shortcuts_[id - 1]);
        } else {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      }
      // Returning here leaves the event untouched; a pending wake ends the next wait.
      if (!pressed.empty()) return pressed;
      // With one handle, WAIT_OBJECT_0 is the event and WAIT_OBJECT_0 + 1 means messages, which
      // loops back to drain them. MWMO_INPUTAVAILABLE also reports input already seen but still
      // queued.
      const DWORD r = MsgWaitForMultipleObjectsEx(1, &event_, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return pressed;
    }
  }

  void wake() override { SetEvent(event_); }

 private:
  HANDLE event_;
  std::mutex mu_;
  std::vector<std::string> shortcuts_;  // by id - 1
};

}  // namespace

std::unique_ptr<LoopWaiter> make_loop_waiter() { return std::make_unique<MessageWaiter>(); }

}  // namespace nalvo::platform
