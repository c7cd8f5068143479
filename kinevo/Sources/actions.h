// The pointer, typing, keyboard, scroll and drag actions. Each handler reads
// its parameters, posts its events through the platform and answers one
// result; a handler whose parameters are unusable posts nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/platform.h"
#include "types.h"

namespace kinevo {

// The numbers of an array parameter, in order: integers as floating point,
// other kinds skipped. Nothing when the member is missing or not an array.
std::optional<std::vector<double>> position_numbers(const std::optional<Params>& params, const std::string& key);
// "position" with at least two numbers; nothing otherwise.
std::optional<std::vector<double>> extractPosition(const ActionRequest& request);
// The position (at least two numbers) as a point on the main display, whose
// size is read on every call. On the 0-1000 scale when either coordinate is
// above 1, the rule the Windows actions share.
PixelPoint normalizedToPixels(Platform& platform, const std::vector<double>& position);

// Warp, 50 ms, moved, 50 ms, down, 50 ms, up.
void performClick(Platform& platform, double x, double y, MouseButton button);

ActionResponse handleClick(const ActionRequest& request, Platform& platform);
ActionResponse handleRightClick(const ActionRequest& request, Platform& platform);
ActionResponse handleMove(const ActionRequest& request, Platform& platform);
ActionResponse handleType(const ActionRequest& request, Platform& platform);

// "Key." removed once, lower-cased, then the six aliases.
std::string mapKeyName(const std::string& name);
// The US-layout virtual key code of a key name.
std::optional<std::uint16_t> keyNameToCode(const std::string& name);
// The event flag of "command", "shift", "option" or "control".
std::optional<std::uint64_t> modifierFlag(const std::string& name);

ActionResponse handlePress(const std::optional<Params>& params, Platform& platform);
ActionResponse handlePressCombination(const std::optional<Params>& params, Platform& platform);

ActionResponse handleScroll(const std::optional<Params>& params, Platform& platform);
ActionResponse handleDrag(const std::optional<Params>& params, Platform& platform);

}  // namespace kinevo
