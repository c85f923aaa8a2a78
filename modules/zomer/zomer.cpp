// Sheet module stand-in: host record, whole-file text reads and the token reader.
// The SLK reader is zomer_slk.cpp; the INI loader comes with the subsystem that uses it.
#include "zomer.h"

#include <cstring>

namespace {
// Keeps its own copy of the host's callbacks and builds whole-file reads on them. A complete host
// must be set first, because without one a read returns null and a free does nothing. The token
// reader needs no host: the caller's state carries its position and error from one call to the
// next.
sheet_host_t sheet_host;
bool sheet_host_set;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
}  // namespace

extern "C" {

void FS_SetSheetHost(const sheet_host_t *host) {
    // A null or partial record switches the host off, even if a complete one was set earlier.
    sheet_host_set = host && host->ReadFile && host->FreeFile && host->Alloc && host->Free;
    if (sheet_host_set)
        sheet_host = *host;
}

char *FS_ReadFileIntoString(const char *path) {
    if (!sheet_host_set || !path || !*path)
        return nullptr;
    uint32_t size = 0;
    void *data = sheet_host.ReadFile(path, &size);
    if (!data)
        return nullptr;
    char *text = nullptr;
    // The limit keeps size + 1 within an int: the largest accepted size, 0x7ffffffe, asks for
    // 0x7fffffff bytes.
    if (size < 0x7fffffffu)
        text = static_cast<char *>(sheet_host.Alloc(static_cast<int>(size) + 1));
    if (text)
        memcpy(text, data, size);  // the allocator zero-fills, so the NUL is in place
    sheet_host.FreeFile(data);
    return text;
}

const sheet_host_t *FS_SheetHost() { return sheet_host_set ? &sheet_host : nullptr; }

void FS_FreeString(char *text) {
    if (text && sheet_host_set)
        sheet_host.Free(text);
}

int ParserGetToken(parser_state_t *state, char *out, uint32_t size) {
    if (!state || !out || size == 0)
        return 0;
    out[0] = '\0';
    if (!state->text || state->error)
        return 0;
    const char *p = state->text + state->pos;
    for (;;) {
        while (*p && is_space(*p))
            ++p;
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                ++p;
            continue;
        }
        break;
    }
    if (!*p) {
        state->pos = static_cast<uint32_t>(p - state->text);
        return 0;
    }
    uint32_t len = 0;
    if (*p == '"') {
        ++p;
        for (;;) {
            if (!*p) {
                state->error = 1;
                out[0] = '\0';
                state->pos = static_cast<uint32_t>(p - state->text);
                return 0;
            }
            if (*p == '"') {
                ++p;
                break;
            }
            char c = *p++;
            // Other backslashes stay in the token as ordinary characters.
            if (c == '\\' && (*p == '"' || *p == '\\'))
                c = *p++;
            // Excess characters are consumed but not stored: with size 4, "abcdef" yields abc and
            // the next call starts after the closing quote.
            if (len + 1 < size)
                out[len++] = c;
        }
    } else {
        // A comment also ends an unquoted token, so abc//x yields abc, while a quote inside one is
        // an ordinary character.
        while (*p && !is_space(*p) && !(p[0] == '/' && p[1] == '/')) {
            if (len + 1 < size)
                out[len++] = *p;
            ++p;
        }
    }
    out[len] = '\0';
    state->pos = static_cast<uint32_t>(p - state->text);
    return 1;
}
}
