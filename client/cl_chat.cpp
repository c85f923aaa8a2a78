// The chat line: messagemode opens it, typed text fills it (quotes and line breaks dropped, never
// past 199 bytes nor inside a UTF-8 character), Enter sends it as "say" and Escape drops it.
#include "client/cl_chat.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "client/cl_input.h"
#include "client/client.h"

namespace {

char chat_line[CHAT_LINE_SIZE];
size_t chat_length;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the UTF-8 character that starts with c (1 for a stray byte).
size_t sequence_length(unsigned char c) {
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    if (c >= 0xE0)
        return c <= 0xEF ? 3 : 1;
    if (c >= 0xC2)
        return 2;
    return 1;
}

}  // namespace

bool CL_ChatActive() { return cls.key_dest == key_message; }
const char *CL_ChatText() { return chat_line; }

void CL_ChatClose(bool send) {
    if (send && chat_length > 0 && cls.state == ca_active) {
        char command[CHAT_LINE_SIZE + 8];
        snprintf(command, sizeof(command), "say %s", chat_line);
        CL_ClientCommand(command);
    }
    chat_line[0] = '\0';
    chat_length = 0;
    cls.key_dest = key_game;
    CL_SetTransientTextInput(CL_WindowTextInputActive());
}

void CL_MessageMode_f() {
    if (cls.key_dest != key_game || cls.state != ca_active || CL_WindowTextInputActive() || CL_WindowFlagOpen(0x20))
        return;
    chat_line[0] = '\0';
    chat_length = 0;
    cls.key_dest = key_message;
    SDL_StartTextInput();
}

void CL_ChatKey(int sdl_key) {
    if (sdl_key == SDLK_ESCAPE || cls.state != ca_active) {
        CL_ChatClose(false);
        return;
    }
    if (sdl_key == SDLK_BACKSPACE) {
        while (chat_length > 0 && continuation(static_cast<unsigned char>(chat_line[chat_length - 1])))
            --chat_length;
        if (chat_length > 0)
            --chat_length;
        chat_line[chat_length] = '\0';
    } else if (sdl_key == SDLK_RETURN || sdl_key == SDLK_KP_ENTER) {
        CL_ChatClose(true);
    }
}

void CL_ChatTextInput(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p;) {
        if (*p == '\n' || *p == '\r' || *p == '"') {
            ++p;
            continue;
        }
        size_t n = sequence_length(*p);
        for (size_t i = 1; i < n; ++i) {
            if (!continuation(p[i])) {
                n = i;  // a cut sequence goes in as the bytes it has
                break;
            }
        }
        if (chat_length + n > CHAT_LINE_SIZE - 1)
            break;
        memcpy(chat_line + chat_length, p, n);
        chat_length += n;
        p += n;
    }
    chat_line[chat_length] = '\0';
}
