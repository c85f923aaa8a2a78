// Console, least form until the drawn console lands: player-facing lines have nowhere to go (the
// standard-error copy each caller writes is the record); toggling moves the key destination.
#include "client/client.h"

#include "common/cmd.h"

uint32_t con_saved_key_dest = key_menu;

namespace {
bool con_initialized;
}  // namespace

void CON_printf(const char *, ...) {}

void CON_ToggleConsole_f() {
    if (cls.key_dest == key_console) {
        cls.key_dest = con_saved_key_dest;
    } else {
        con_saved_key_dest = cls.key_dest;
        cls.key_dest = key_console;
    }
}

void CON_Clear_f() {}  // nothing is kept to clear yet

void CON_Init() {
    if (con_initialized)
        return;
    con_initialized = true;
    Cmd_AddCommand("toggleconsole", CON_ToggleConsole_f);
    Cmd_AddCommand("clear", CON_Clear_f);
}
