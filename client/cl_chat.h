// The chat line: opened by messagemode, typed into while keys go to chat, sent as "say".
#pragma once

inline constexpr int CHAT_LINE_SIZE = 200;  // 199 bytes and a NUL

bool CL_ChatActive();
const char *CL_ChatText();
void CL_ChatClose(bool send);
void CL_MessageMode_f();
void CL_ChatKey(int sdl_key);         // a key pressed while keys go to chat
void CL_ChatTextInput(const char *text);
