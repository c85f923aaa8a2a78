// Key bindings: the per-mask binding table, key names and the game-side key dispatch.
// Key numbers are the client's: SDL codes below 256, F-keys, arrows, mouse 200..204, pad 205..252.
#pragma once

#include <cstdint>

inline constexpr int KEY_COUNT = 256;
inline constexpr int KEY_MASKS = 8;          // Shift 1, Ctrl 2, Alt 4
inline constexpr int KEY_BINDING_SIZE = 80;  // 79 characters and a NUL

// Key number and mask of a name such as "CTRL+ALT+a"; false when the name is not valid.
bool Key_ParseName(const char *name, int *key, int *mask);
// Display name: "CTRL+", "ALT+", "SHIFT+" as the mask holds, then the key's name. out holds 64.
void Key_FormatName(int key, int mask, char *out, uint32_t size);
void Key_SetBinding(int key, int mods, const char *text);  // null or "" clears
const char *Key_GetBinding(int key, int mods);              // "" when unbound
void Key_ClearAll();
// One key through the cinematic, the menu, the top window, the bindings and the layout hotkeys.
void Key_Event(int key, int mods, bool down, uint32_t time);
// The release half of Key_Event alone: the "-" form of the binding the key went down with.
void Key_ReleaseBinding(int key, int mods, uint32_t time);
