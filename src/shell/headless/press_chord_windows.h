// For the tests that press a global shortcut on the Windows desktop.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <iterator>

namespace nalvo::testing {

// The keys go down in order and come up in reverse, as a hand plays the chord.
inline void press_chord(std::initializer_list<WORD> keys) {
  auto key = [](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    SendInput(1, &in, sizeof in);
  };
  for (WORD vk : keys) key(vk, false);
  for (auto vk = std::rbegin(keys); vk != std::rend(keys); ++vk) key(*vk, true);
}

}  // namespace nalvo::testing
