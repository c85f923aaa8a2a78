// Console: the 256-line ring, the input line with history and completion, the submit that runs
// the command buffer and reports the touched cvar, and the drawing through the renderer.
#include "client/con_console.h"

#include "client/client.h"
#include "common/cmd.h"
#include "common/cvar.h"

#include <SDL.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// One CON_printf call fills one slot. The counter runs on past 256 and is reduced only when
// indexing, so it tells both the newest line and how many exist.
char con_messages[CON_LINES][CON_LINE_SIZE];
uint32_t con_current_message;
char con_input[CON_INPUT_SIZE];
// A byte offset into con_input that must never pass its NUL; the edits below compute their move
// sizes from it.
uint32_t con_cursor;
uint32_t con_prev_key_dest = key_menu;

namespace {

constexpr uint32_t kInputMax = CON_INPUT_SIZE - 1;

char con_history[CON_HISTORY][CON_INPUT_SIZE];
uint32_t con_history_count;
// Counts in submitted lines, like con_history_count, and equals it while a fresh line is edited.
// After 40 submits, 8 to 39 can be recalled and 40 is the fresh line.
uint32_t con_history_pos;
bool con_initialized;

// Largest length <= room that does not end inside a UTF-8 sequence of text.
size_t utf8_fit(const char *text, size_t len, size_t room) {
    if (len <= room)
        return len;
    // text[cut] is the first byte left out. If it is a continuation byte, the cut moves back to
    // the start of its sequence: a three-byte text of "a" and one two-byte character, with room
    // for 2, is cut to 1.
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

void clear_input() {
    con_input[0] = '\0';
    con_cursor = 0;
}

// Overwrites whatever is being typed; that text is not kept anywhere.
void load_history(uint32_t pos) {
    snprintf(con_input, sizeof(con_input), "%s", con_history[pos % CON_HISTORY]);
    con_cursor = static_cast<uint32_t>(strlen(con_input));
}

void history_up() {
    // The ring keeps the last 32 lines, so after 40 submits the oldest is 40 - 32 = 8. Pressing up
    // there reloads the same line and drops edits made to it.
    const uint32_t oldest = con_history_count - std::min<uint32_t>(con_history_count, CON_HISTORY);
    if (con_history_count == 0)
        return;
    if (con_history_pos > oldest)
        --con_history_pos;
    load_history(con_history_pos);
}

void history_down() {
    // On the fresh line there is nothing newer, and returning here keeps the text typed so far.
    if (con_history_pos >= con_history_count)
        return;
    ++con_history_pos;
    if (con_history_pos >= con_history_count) {
        con_history_pos = con_history_count;
        clear_input();
        return;
    }
    load_history(con_history_pos);
}

void delete_at(uint32_t at) {
    const size_t len = strlen(con_input);
    if (at >= len)
        return;
    // The count takes in the NUL: deleting at 1 in "abc" moves two bytes, "c" and the terminator.
    memmove(con_input + at, con_input + at + 1, len - at);
}

struct print_match_t {
    const char *prefix;
};

// The enumerators pass only a name and an untyped pointer, so the prefix travels in print_match_t.
void print_if_match(const char *name, void *user) {
    if (Cmd_PrefixMatches(name, static_cast<print_match_t *>(user)->prefix))
        CON_printf("%s", name);
}

}  // namespace

// Text beyond 1023 bytes is cut, and after 256 lines each call overwrites the oldest. No newline
// is needed, as every call is a line of its own.
void CON_printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(con_messages[con_current_message % CON_LINES], CON_LINE_SIZE, fmt, ap);
    va_end(ap);
    ++con_current_message;
}

void CON_ToggleConsole() {
    if (cls.key_dest != key_console) {
        // Must be saved before key_dest is overwritten, or closing would lead back to the console.
        con_prev_key_dest = cls.key_dest;
        cls.key_dest = key_console;
        SDL_StartTextInput();
    } else {
        cls.key_dest = con_prev_key_dest;
        // A client window holding text focus would keep it on in the game; none exists yet.
        if (cls.key_dest == key_game)
            SDL_StopTextInput();
    }
    clear_input();
    con_history_pos = con_history_count;
}

void CON_ToggleConsole_f() { CON_ToggleConsole(); }

// Changes only where closing will lead and leaves the console open. When it is closed, nothing is
// changed.
bool CON_SetReturnKeyDest(uint32_t key_dest) {
    if (cls.key_dest != key_console)
        return false;
    con_prev_key_dest = key_dest;
    return true;
}

void CON_Clear_f() {
    memset(con_messages, 0, sizeof(con_messages));
    // Without this reset the emptied slots would still count as lines and be drawn as blank rows.
    con_current_message = 0;
}

void CON_TextInput(const char *text) {
    // The key that toggles the console also produces text, so a lone backquote or tilde is dropped
    // here. The same applies to a paste of just that character.
    if (cls.key_dest != key_console || !text || !text[0] || !strcmp(text, "`") || !strcmp(text, "~"))
        return;
    const size_t len = strlen(con_input);
    const size_t add = utf8_fit(text, strlen(text), kInputMax - len);
    if (add == 0)
        return;
    // The tail moves first, with its NUL, to open the gap. Inserting "bc" at 1 into "ad" moves "d"
    // and the terminator to 3, then the copy fills 1 and 2.
    memmove(con_input + con_cursor + add, con_input + con_cursor, len - con_cursor + 1);
    memcpy(con_input + con_cursor, text, add);
    con_cursor += static_cast<uint32_t>(add);
}

void CON_Submit() {
    if (!con_input[0])
        return;
    char line[CON_INPUT_SIZE];
    // The commands run from here on may change the input line, so the echo, the history and the
    // report below work from this copy.
    snprintf(line, sizeof(line), "%s", con_input);
    CON_printf("]%s", line);
    snprintf(con_history[con_history_count % CON_HISTORY], CON_INPUT_SIZE, "%s", line);
    ++con_history_count;
    con_history_pos = con_history_count;
    Cbuf_AddText(line);
    Cbuf_AddText("\n");
    clear_input();
    // Run at once and not left for a later frame, so that the value reported below is the one
    // after the command.
    Cbuf_Execute();

    // The first word, or the second after "set"/"seta": the cvar the line touched.
    char word[64];
    const char *p = line;
    // "seta volume 1" goes round twice and ends with "volume"; other lines stop after their first
    // word. A bare "set" ends with an empty word and reports nothing.
    for (int pass = 0; pass < 2; ++pass) {
        while (*p && Cmd_IsSpace(*p))
            ++p;
        size_t n = 0;
        while (p[n] && !Cmd_IsSpace(p[n]))
            ++n;
        const size_t kept = std::min<size_t>(n, sizeof(word) - 1);
        memcpy(word, p, kept);
        word[kept] = '\0';
        // Skips the whole word even when only 63 bytes of it were kept, so the second pass starts
        // at the right place.
        p += n;
        if (pass == 0 && strcmp(word, "set") && strcmp(word, "seta"))
            break;
    }
    if (!word[0])
        return;
    char value[CON_LINE_SIZE];
    bool found = false;
    {
        // The string is copied while the lock is held, because another thread could replace it;
        // printing waits until the lock is released.
        rlock_guard guard(cvar_lock);
        if (cvar_t *var = Cvar_FindVar(word)) {
            snprintf(value, sizeof(value), "%s", var->string ? var->string : "");
            found = true;
        }
    }
    if (found)
        CON_printf("\"%s\" is \"%s\"", word, value);
}

// Completes only the first word, from its start to the cursor. With "set vo" the text before the
// cursor holds a blank, so nothing happens.
void CON_CompleteInput() {
    uint32_t start = 0;
    while (start < con_cursor && Cmd_IsSpace(con_input[start]))
        ++start;
    const uint32_t wlen = con_cursor - start;
    char word[CON_INPUT_SIZE];
    memcpy(word, con_input + start, wlen);
    word[wlen] = '\0';
    for (uint32_t i = 0; i < wlen; ++i) {
        if (Cmd_IsSpace(word[i]))
            return;
    }
    char completion[CON_INPUT_SIZE];
    bool commands = true;
    uint32_t count = Cmd_CompleteCommand(word, completion, sizeof(completion), false);
    // Cvars are tried only when no command matches, so the two kinds are never listed together.
    if (count == 0) {
        commands = false;
        count = Cvar_CompleteVariable(word, completion, sizeof(completion), false);
    }
    if (count == 0)
        return;
    if (count > 1) {
        print_match_t match{word};
        if (commands)
            Cmd_ForEachCommand(print_if_match, &match);
        else
            Cvar_ForEachVariable(print_if_match, &match);
    }
    if (!completion[0])
        return;
    // Built apart because the text after the cursor is still read from con_input. It joins the
    // leading blanks, the completion and that rest, each cut to what 255 bytes leave.
    char rebuilt[CON_INPUT_SIZE];
    memcpy(rebuilt, con_input, start);
    size_t at = start;
    const size_t clen = utf8_fit(completion, strlen(completion), kInputMax - at);
    memcpy(rebuilt + at, completion, clen);
    at += clen;
    // Only a sole match is a finished word. "tog" completed to "toggleconsole" gets a blank and
    // puts the cursor at 14.
    if (count == 1 && at < kInputMax)
        rebuilt[at++] = ' ';
    const uint32_t cursor = static_cast<uint32_t>(at);
    const char *rest = con_input + con_cursor;
    const size_t rlen = utf8_fit(rest, strlen(rest), kInputMax - at);
    memcpy(rebuilt + at, rest, rlen);
    at += rlen;
    rebuilt[at] = '\0';
    memcpy(con_input, rebuilt, at + 1);
    con_cursor = cursor;
}

void CON_KeyEvent(int key, bool down) {
    // A closed console ignores the toggle key too, so opening it has to come through
    // CON_ToggleConsole from elsewhere.
    if (cls.key_dest != key_console || !down)
        return;
    const bool ctrl = (SDL_GetModState() & KMOD_CTRL) != 0;
    const uint32_t len = static_cast<uint32_t>(strlen(con_input));
    if (ctrl && key == SDLK_v) {
        if (SDL_HasClipboardText()) {
            char *text = SDL_GetClipboardText();
            if (text) {
                // Pasting takes the same path as typing and so obeys the same length limit and
                // cursor handling.
                CON_TextInput(text);
                SDL_free(text);
            }
        }
        return;
    }
    if (ctrl && key == SDLK_u) {
        clear_input();
        con_history_pos = con_history_count;
        return;
    }
    switch (key) {
    case SDLK_BACKSPACE:
        // The cursor steps back first, so the byte before it is removed and the cursor stays where
        // the gap closed.
        if (con_cursor > 0)
            delete_at(--con_cursor);
        break;
    case SDLK_TAB:
        CON_CompleteInput();
        break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        CON_Submit();
        break;
    case SDLK_ESCAPE:
    case SDLK_BACKQUOTE:
        CON_ToggleConsole();
        break;
    case SDLK_DELETE:
        delete_at(con_cursor);
        break;
    case SDLK_HOME:
        con_cursor = 0;
        break;
    case SDLK_END:
        con_cursor = len;
        break;
    case SDLK_LEFT:
        if (con_cursor > 0)
            --con_cursor;
        break;
    case SDLK_RIGHT:
        if (con_cursor < len)
            ++con_cursor;
        break;
    case SDLK_UP:
        history_up();
        break;
    case SDLK_DOWN:
        history_down();
        break;
    default:
        break;
    }
}

namespace {

// Draws one cell per byte. The unsigned cast keeps bytes above 0x7F from turning negative, and add
// selects another part of the character set, 128 for the title. A cell that starts inside the
// width is drawn even if it ends outside.
void draw_text(int x, int y, const char *text, int cell, int scale, int width, int add) {
    for (int col = 0; text[col]; ++col) {
        const int cx = x + col * cell;
        if (cx >= x + width)
            break;
        re.R_DrawChar(cx, y, static_cast<unsigned char>(text[col]) + add, scale);
    }
}

}  // namespace

void CON_DrawFull() {
    // The renderer's entries are function pointers and may be unset, so nothing is drawn until all
    // four exist.
    if (!re.R_GetWindowSize || !re.R_GetViewport || !re.R_DrawChar || !re.R_DrawFill)
        return;
    const uint64_t size = re.R_GetWindowSize();
    // The size comes packed in one number: width in the low 32 bits, height in the high 32.
    const int ww = static_cast<int>(size & 0xFFFFFFFFu), wh = static_cast<int>(size >> 32);
    int vp[4] = {0, 0, 0, 0};
    re.R_GetViewport(vp);
    if (ww <= 0 || wh <= 0 || vp[2] <= 0 || vp[3] <= 0)
        return;
    // Whole steps only, from the tighter side: 1920x1080 gives 3 and 2.25, so scale 2, cells of 16
    // and a height of 540. Windows under 640x480 would give 0 and are raised to 1.
    const int scale = std::max(1, static_cast<int>(std::min(ww / 640.0, wh / 480.0)));
    const int cell = 8 * scale;
    const int height = std::max(wh / 2, 120 * scale);
    const float area[4] = {float(vp[0]), float(vp[1]), float(vp[2]), float(height)};
    re.R_DrawFill(area, 0xDC000000u);
    const float bar[4] = {float(vp[0]), float(vp[1] + height - 2 * scale), float(vp[2]), float(2 * scale)};
    re.R_DrawFill(bar, 0xDC50A0B4u);
    draw_text(vp[0], vp[1], "Quillmoor Console", cell, scale, vp[2], 128);

    // Four cells are kept back for the title, the input line and the space around it; a height of
    // 540 with cells of 16 leaves 29 rows.
    const int rows = std::max(1, height / cell - 4);
    const int64_t n = con_current_message;
    // Signed 64-bit, because n - rows is negative while few lines exist. With 29 rows, 10 lines
    // start at 0 and 1000 lines at 971; the last bound keeps overwritten slots out when more than
    // 256 rows fit.
    const int64_t first = std::max<int64_t>({0, n - rows, n - CON_LINES});
    int row = 1;
    for (int64_t line = first; line < n; ++line, ++row)
        draw_text(vp[0], vp[1] + row * cell, con_messages[line % CON_LINES], cell, scale, vp[2], 0);

    // Room for 255 bytes of input, the prompt, the cursor mark and the NUL.
    char input[CON_INPUT_SIZE + 3];
    const uint32_t cursor = std::min<uint32_t>(con_cursor, static_cast<uint32_t>(strlen(con_input)));
    // The mark shows in every other interval of 350. It is inserted, not overlaid, so "ab" with
    // the cursor at 1 alternates between "]a_b" and "]ab".
    if ((cl_realtime / 350) & 1)
        snprintf(input, sizeof(input), "]%.*s_%s", static_cast<int>(cursor), con_input, con_input + cursor);
    else
        snprintf(input, sizeof(input), "]%s", con_input);
    draw_text(vp[0], vp[1] + height - 2 * cell, input, cell, scale, vp[2], 0);
}

void CON_DrawConsole() {
    if (cls.key_dest == key_console)
        CON_DrawFull();
}

void CON_Init() {
    // A repeated call must not register the commands twice.
    if (con_initialized)
        return;
    con_initialized = true;
    Cmd_AddCommand("toggleconsole", CON_ToggleConsole_f);
    Cmd_AddCommand("clear", CON_Clear_f);
}
