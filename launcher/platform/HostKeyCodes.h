#pragma once

#include <cstdint>
#include <optional>

// Host virtual key codes (macOS's, named by the key's place on a US keyboard) for the keys
// of other platforms, matched by physical position so a key means the same on any layout.
namespace HostKeyCodes {
// An X11 keycode of the evdev keymap: the kernel's scan code plus 8.
std::optional<std::uint16_t> fromX11Keycode(std::uint8_t keycode);
// The key of a window's key event from its native codes (Qt's nativeScanCode and
// nativeVirtualKey): the X keycode on X11, the virtual key code itself on a Mac.
std::optional<std::uint16_t> fromNativeKeyEvent(std::uint32_t nativeScanCode, std::uint32_t nativeVirtualKey);
}
