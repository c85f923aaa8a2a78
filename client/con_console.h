// The drop-down console: its line ring, input line, history, completion and drawing.
// Main thread only; CON_printf is declared in client.h for every caller.
#pragma once

#include <cstdint>

inline constexpr int CON_LINES = 256;
inline constexpr int CON_LINE_SIZE = 1024;
inline constexpr int CON_INPUT_SIZE = 256;  // 255 bytes and a NUL
inline constexpr int CON_HISTORY = 32;

extern char con_messages[CON_LINES][CON_LINE_SIZE];
extern uint32_t con_current_message;  // lines printed so far; line n lives in slot n % 256
extern char con_input[CON_INPUT_SIZE];
extern uint32_t con_cursor;

void CON_ToggleConsole();
bool CON_SetReturnKeyDest(uint32_t key_dest);  // false when the console is closed
void CON_TextInput(const char *text);
void CON_KeyEvent(int sdl_key, bool down);  // SDL key codes
void CON_Submit();
void CON_CompleteInput();
void CON_DrawConsole();  // when open
void CON_DrawFull();
