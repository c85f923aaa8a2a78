// Key bindings: the table, the bind commands, the configuration writer and the key dispatch
// that hands a key to a cinematic, the menu, a client window, a binding or the layout's hotkeys.
#include "client/key_bindings.h"

#include "client/cl_services.h"
#include "client/cl_state.h"
#include "client/client.h"
#include "common/cmd.h"
#include "common/cvar.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// Turns key presses and releases into command text. The console commands parse a key name into a
// number and a modifier mask, which together pick a slot in one shared table; the writer walks
// that table and prints bind lines built with the same name formatter. Key_Event offers a key to
// the cinematic, the menu and the window before it looks for a binding, and queues the text it
// finds. A press also stores its mask, which Key_ReleaseBinding uses to find the same slot again.
char keybindings[KEY_MASKS][KEY_COUNT][KEY_BINDING_SIZE];
uint8_t key_down_set[KEY_COUNT];
// Meaningful only while key_down_set holds 1 for the same key.
uint8_t key_down_mods[KEY_COUNT];

struct key_name_t {
    const char *name;
    int key;
};

// The first row of a number is its display name.
const key_name_t key_names[] = {
    {"TAB", 9}, {"ENTER", 13}, {"ESCAPE", 27}, {"ESC", 27}, {"SPACE", 32},
    {"F1", 128}, {"F2", 129}, {"F3", 130}, {"F4", 131}, {"F5", 132}, {"F6", 133},
    {"F7", 134}, {"F8", 135}, {"F9", 136}, {"F10", 137}, {"F11", 138}, {"F12", 139},
    {"UPARROW", 140}, {"DOWNARROW", 141}, {"LEFTARROW", 142}, {"RIGHTARROW", 143},
    {"UP", 140}, {"DOWN", 141}, {"LEFT", 142}, {"RIGHT", 143},
    {"PAGEUP", 144}, {"PAGEDOWN", 145}, {"PGUP", 144}, {"PGDN", 145},
    {"LALT", 148}, {"RALT", 149},
    {"MOUSE1", 200}, {"MOUSE2", 201}, {"MOUSE3", 202}, {"MWHEELUP", 203}, {"MWHEELDOWN", 204},
    {"JOYA", 205}, {"JOYB", 206}, {"JOYX", 207}, {"JOYY", 208}, {"JOYLB", 209}, {"JOYRB", 210},
    {"JOYSTART", 211}, {"JOYBACK", 212}, {"JOYLSTICK", 213}, {"JOYRSTICK", 214},
    {"JOYDPUP", 215}, {"JOYDPDOWN", 216}, {"JOYDPLEFT", 217}, {"JOYDPRIGHT", 218},
    {"JOYLT", 219}, {"JOYRT", 220}, {"JOY1", 221}, {"JOY2", 222}, {"JOY3", 223}, {"JOY4", 224},
    {"AUX1", 221}, {"AUX2", 222}, {"AUX3", 223}, {"AUX4", 224}, {"AUX5", 225}, {"AUX6", 226},
    {"AUX7", 227}, {"AUX8", 228}, {"AUX9", 229}, {"AUX10", 230}, {"AUX11", 231}, {"AUX12", 232},
    {"AUX13", 233}, {"AUX14", 234}, {"AUX15", 235}, {"AUX16", 236}, {"AUX17", 237}, {"AUX18", 238},
    {"AUX19", 239}, {"AUX20", 240}, {"AUX21", 241}, {"AUX22", 242}, {"AUX23", 243}, {"AUX24", 244},
    {"AUX25", 245}, {"AUX26", 246}, {"AUX27", 247}, {"AUX28", 248}, {"AUX29", 249}, {"AUX30", 250},
    {"AUX31", 251}, {"AUX32", 252},
};
// A row added or removed stops the build until this count agrees.
static_assert(sizeof(key_names) / sizeof(key_names[0]) == 88, "88 key names");

// The order is kept apart from the mask because names run CTRL, ALT, SHIFT while their bits are 2,
// 4, 1.
struct key_mod_name_t {
    const char *name;
    int mask;
    int order;  // modifiers stand in strictly increasing order within a name
};

// CTRL and CONTROL share order 0, so a name cannot hold both.
const key_mod_name_t key_mod_names[] = {{"CTRL", 2, 0}, {"CONTROL", 2, 0}, {"ALT", 4, 1}, {"SHIFT", 1, 2}};

constexpr int kMaxKeyName = 63;

bool valid_key(int key) { return key >= 0 && key < KEY_COUNT; }

// A single character is its own key number, with capitals folded, so "A" gives 97; longer pieces
// are looked up case-blind. The key is written only on success.
bool parse_piece_key(const char *piece, size_t len, int *key) {
    if (len == 1) {
        unsigned char c = static_cast<unsigned char>(piece[0]);
        if (c >= 'A' && c <= 'Z')
            c = static_cast<unsigned char>(c - 'A' + 'a');
        *key = c;
        return true;
    }
    for (const key_name_t &row : key_names) {
        // The piece may run on into "+...", so its length must match as well; otherwise "F1" would
        // also match the start of "F10".
        if (strlen(row.name) == len && strncasecmp(row.name, piece, len) == 0) {
            *key = row.key;
            return true;
        }
    }
    return false;
}

// A binding, falling back to the unmodified one for mouse buttons.
const char *lookup(int key, int mask) {
    const char *b = keybindings[mask & 7][key];
    // Shift+MOUSE1 with nothing bound under mask 1 uses the plain MOUSE1 command, while an unbound
    // CTRL+a stays unbound.
    if (!b[0] && key >= 200 && key <= 202 && mask != 0)
        b = keybindings[0][key];
    return b;
}

// The key named by the first argument; an invalid name is reported.
bool parse_argument(int *key, int *mask) {
    if (Key_ParseName(Cmd_Argv(1), key, mask))
        return true;
    fprintf(stderr, "\"%s\" isn't a valid key\n", Cmd_Argv(1));
    return false;
}

void Key_Bind_f() {
    if (Cmd_Argc() < 2) {
        fprintf(stderr, "bind <key> [command] : attach a command to a key\n");
        return;
    }
    int key = 0, mask = 0;
    if (!parse_argument(&key, &mask))
        return;
    // A key alone prints its binding for exactly this mask, without the mouse button fallback that
    // lookup applies.
    if (Cmd_Argc() == 2) {
        fprintf(stderr, "\"%s\" = \"%s\"\n", Cmd_Argv(1), Key_GetBinding(key, mask));
        return;
    }
    Key_SetBinding(key, mask, Cmd_ArgsFrom(2));
}

void Key_Unbind_f() {
    if (Cmd_Argc() != 2) {
        fprintf(stderr, "unbind <key> : remove commands from a key\n");
        return;
    }
    int key = 0, mask = 0;
    if (!parse_argument(&key, &mask))
        return;
    Key_SetBinding(key, mask, nullptr);
}

void Key_Unbindall_f() { Key_ClearAll(); }

void Key_Bindlist_f() {
    char name[64];
    for (int key = 0; key < KEY_COUNT; ++key) {
        for (int mask = 0; mask < KEY_MASKS; ++mask) {
            if (!keybindings[mask][key][0])
                continue;
            Key_FormatName(key, mask, name, sizeof(name));
            fprintf(stderr, "%s \"%s\"\n", name, keybindings[mask][key]);
        }
    }
}

}  // namespace

// Splits the name at '+' and sorts each piece into modifier or key. "ctrl+shift+A" gives mask 2 |
// 1 = 3 and key 97. The outputs are written only when the whole name is valid.
bool Key_ParseName(const char *name, int *key, int *mask) {
    if (!name || !name[0] || strlen(name) > kMaxKeyName)
        return false;
    int found_key = -1, found_mask = 0, last_order = -1;
    const char *p = name;
    for (;;) {
        const char *end = strchr(p, '+');
        const size_t len = end ? static_cast<size_t>(end - p) : strlen(p);
        // A leading, trailing or doubled '+' leaves an empty piece and fails the name.
        if (len == 0)
            return false;
        const key_mod_name_t *mod = nullptr;
        for (const key_mod_name_t &m : key_mod_names) {
            if (strlen(m.name) == len && strncasecmp(m.name, p, len) == 0)
                mod = &m;
        }
        if (mod) {
            // Strictly rising order refuses both repeats and swaps: in "SHIFT+CTRL+a" CTRL's 0
            // comes after SHIFT's 2. The key's own place is not checked, so "a+CTRL" reads as
            // "CTRL+a".
            if (mod->order <= last_order)
                return false;
            last_order = mod->order;
            found_mask |= mod->mask;
        } else {
            // found_key stays -1 until a key is seen, so a second one, as in "a+b", fails.
            if (found_key >= 0 || !parse_piece_key(p, len, &found_key))
                return false;
        }
        if (!end)
            break;
        p = end + 1;
    }
    // Modifiers alone, such as "CTRL+ALT", name no key.
    if (found_key < 0)
        return false;
    *key = found_key;
    *mask = found_mask;
    return true;
}

void Key_FormatName(int key, int mask, char *out, uint32_t size) {
    const char *keyname = nullptr;
    // Stops at the first row, so 140 prints as UPARROW and 221 as JOY1, though UP and AUX1 parse
    // to the same numbers.
    for (const key_name_t &row : key_names) {
        if (row.key == key) {
            keyname = row.name;
            break;
        }
    }
    char single[2] = {static_cast<char>(key), 0};
    if (!keyname)
        keyname = key >= 33 && key <= 126 ? single : "<UNKNOWN>";
    // The modifiers are printed in the order Key_ParseName demands; another order would give names
    // that bind refuses. Mask 3 with key 97 gives "CTRL+SHIFT+a".
    snprintf(out, size, "%s%s%s%s", (mask & 2) ? "CTRL+" : "", (mask & 4) ? "ALT+" : "", (mask & 1) ? "SHIFT+" : "",
             keyname);
}

void Key_SetBinding(int key, int mods, const char *text) {
    if (!valid_key(key))
        return;
    // Text beyond 79 characters is cut, and modifier bits above the low three are ignored.
    snprintf(keybindings[mods & 7][key], KEY_BINDING_SIZE, "%s", text ? text : "");
}

const char *Key_GetBinding(int key, int mods) { return valid_key(key) ? keybindings[mods & 7][key] : ""; }

void Key_ClearAll() { memset(keybindings, 0, sizeof(keybindings)); }

void Key_InitCommands() {
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
}

// The command parser splits at ';' and acts on '"' even outside quotes, so a key name holding
// either is written quoted; the binding is written as cvar values are, so exec gives it back.
bool Key_WriteBindings(void *file) {
    FILE *f = static_cast<FILE *>(file);
    char name[64];
    for (int key = 0; key < KEY_COUNT; ++key) {
        for (int mask = 0; mask < KEY_MASKS; ++mask) {
            if (!keybindings[mask][key][0])
                continue;
            Key_FormatName(key, mask, name, sizeof(name));
            bool ok = fputs("bind ", f) != EOF;
            // Once a write has failed, the && chain attempts no more, and the function returns
            // false at that entry.
            ok = ok && (strpbrk(name, ";\"") ? Cvar_WriteQuoted(f, name) : fputs(name, f) != EOF);
            ok = ok && fputc(' ', f) != EOF && Cvar_WriteQuoted(f, keybindings[mask][key]) && fputc('\n', f) != EOF;
            if (!ok)
                return false;
        }
    }
    return true;
}

void Key_Event(int key, int mods, bool down, uint32_t time) {
    if (!valid_key(key))
        return;
    // The cinematic is asked first, for presses and releases alike; a key it takes never reaches
    // the down state below.
    if (CL_MovieKeyEvent(key, down))
        return;
    if (cls.state != ca_active && cl.frame.ps.client_ui_state != 1 && cls.key_dest == key_menu && menu.M_KeyEvent) {
        menu.M_KeyEvent(key, mods, down, time);
        return;
    }
    // Only presses are offered to the window. Releases go on to Key_ReleaseBinding, so a "+"
    // command begun earlier can still end.
    if (cls.key_dest == key_game && down && CL_WindowKeyEvent(key, mods))
        return;
    const int mask = mods & 7;
    if (down) {
        // Recorded before the lookup, so the release uses this press's mask even if the modifiers
        // change in between.
        key_down_set[key] = 1;
        key_down_mods[key] = static_cast<uint8_t>(mask);
        const char *binding = lookup(key, mask);
        if (!binding[0]) {
            SCR_LayoutKeyEvent(key, (mask & 1) != 0);
            return;
        }
        // Escape is offered to the layout even when bound, and its binding runs only if the layout
        // declines it.
        if (key == 27 && SCR_LayoutKeyEvent(27, (mask & 1) != 0))
            return;
        char line[KEY_BINDING_SIZE + 32];
        // A "+" command carries its key and time: "+forward" on key 119 at time 5000 queues
        // "+forward 119 5000". Others are queued as they stand.
        if (binding[0] == '+')
            snprintf(line, sizeof(line), "%s %i %u\n", binding, key, time);
        else
            snprintf(line, sizeof(line), "%s\n", binding);
        Cbuf_AddText(line);
        return;
    }
    Key_ReleaseBinding(key, mods, time);
}

// Sends the "-" form of a "+" binding: "+forward" becomes "-forward" with the key and the release
// time. Other bindings do nothing on release.
void Key_ReleaseBinding(int key, int mods, uint32_t time) {
    if (!valid_key(key))
        return;
    int used = mods & 7;
    // If Shift was let go before the key, the stored mask still finds the Shift binding. Without a
    // recorded press the caller's modifiers are used.
    if (key_down_set[key]) {
        key_down_set[key] = 0;
        used = key_down_mods[key];
    }
    const char *binding = lookup(key, used);
    if (binding[0] != '+')
        return;
    // The 32 extra bytes hold the two spaces, a key of up to three digits, a ten-digit time, the
    // newline and the NUL.
    char line[KEY_BINDING_SIZE + 32];
    snprintf(line, sizeof(line), "-%s %i %u\n", binding + 1, key, time);
    Cbuf_AddText(line);
}
