// Menu stand-in: binds like the real module, registers the screens the engine queues and a few LAN
// commands, each of which says what it did. Knob (stand-in variable): TOVIN_STANDIN_OMIT=3,6,8 leaves
// those optional slots empty. Init and shutdown that do not alternate, and drawing while shut down,
// print an error line.
#include "tovin.h"

#include <cstdio>
#include <cstdlib>

#include "common/lobby.h"
#include "modules/prask/standin_omit.h"

namespace {

// Copy of the engine's services, filled by M_GetAPI; every handler below depends on it. Most uses
// test the slot for null first, but M_Init calls CL_AddMenuCommand untested, so that one must be
// present.
menu_import_t mi;
// True between M_Init and M_Shutdown; it exists to detect calls out of order.
bool menu_up;

void Menu_Main_f() { fprintf(stderr, "menu stand-in: menu_main shown\n"); }
void Menu_Disconnected_f() { fprintf(stderr, "menu stand-in: menu_disconnected shown\n"); }

void Menu_LanRefresh_f() {
    if (mi.CL_LANRefreshServers)
        mi.CL_LANRefreshServers();
}

// Prints one line per row the engine supplies. A row it refuses is skipped without renumbering, so
// the printed number remains the engine's index, which menu_lan_connect expects.
void Menu_LanList_f() {
    const int count = mi.CL_LANNumServers ? mi.CL_LANNumServers() : 0;
    fprintf(stderr, "menu stand-in: %d LAN games\n", count);
    for (int i = 0; i < count; ++i) {
        // Cleared for each row, so nothing carries over from the previous one.
        lanserver_t row{};
        if (!mi.CL_LANServer || !mi.CL_LANServer(i, &row))
            continue;
        // Forces an end on each text before %s reads it; an address, for instance, prints at most
        // 63 characters.
        row.address[sizeof(row.address) - 1] = row.hostname[sizeof(row.hostname) - 1] = '\0';
        row.mapname[sizeof(row.mapname) - 1] = '\0';
        fprintf(stderr, "menu stand-in: LAN %d %s \"%s\" %s %d/%d\n", i, row.address, row.hostname, row.mapname,
                row.players, row.maxplayers);
    }
}

void Menu_LanConnect_f() {
    if (!mi.Cmd_Argc || mi.Cmd_Argc() < 2) {
        fprintf(stderr, "menu stand-in: usage: menu_lan_connect <row>\n");
        return;
    }
    const int row = atoi(mi.Cmd_Argv(1));
    if (mi.CL_LANConnectServer)
        mi.CL_LANConnectServer(row);
}

// A repeated call is reported but still carried out, so the commands are registered again.
void M_Init() {
    if (menu_up)
        fprintf(stderr, "menu stand-in: error: M_Init while initialised\n");
    menu_up = true;
    mi.CL_AddMenuCommand("menu_main", Menu_Main_f);
    mi.CL_AddMenuCommand("menu_disconnected", Menu_Disconnected_f);
    mi.CL_AddMenuCommand("menu_lan_refresh", Menu_LanRefresh_f);
    mi.CL_AddMenuCommand("menu_lan_list", Menu_LanList_f);
    mi.CL_AddMenuCommand("menu_lan_connect", Menu_LanConnect_f);
}
void M_Shutdown() {
    if (!menu_up)
        fprintf(stderr, "menu stand-in: error: M_Shutdown while shut down\n");
    menu_up = false;
}
void M_Draw(uint32_t) {
    if (!menu_up) {
        fprintf(stderr, "menu stand-in: error: M_Draw while shut down\n");
        return;
    }
    // The renderer is asked for on each draw instead of being kept, and the fill is skipped when
    // it or its slot is null.
    const refexport_t *re = mi.CL_UIGetRenderer ? mi.CL_UIGetRenderer() : nullptr;
    if (re && re->R_DrawFill) {
        static const float kRect[4] = {0, 0, 1, 1};
        re->R_DrawFill(kRect, 0x000000FF);
    }
}
void M_KeyEvent(int, int, bool, uint32_t) {}
void M_TextInput(const char *) {}
void M_MouseEvent(int, int, int, int, int) {}
// Reports no move and leaves the two output positions untouched.
bool M_GamepadNavigate(int, int, int, int *, int *) { return false; }
void M_LobbySetup(const lobby_t *lobby) {
    if (!lobby)
        return;
    // Works on a bounded copy, because the lobby record is const and the characters are replaced
    // in place.
    char map[sizeof(lobby->map)];
    snprintf(map, sizeof(map), "%s", lobby->map);
    for (char *c = map; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            *c = '?';
    fprintf(stderr, "menu stand-in: lobby map=\"%s\" slots=%u version=%u\n", map, lobby->slot_count, lobby->version);
}
void M_LobbyChat(const char *line, bool own) {
    fprintf(stderr, "menu stand-in: lobby chat own=%d \"%s\"\n", own ? 1 : 0, line ? line : "");
}

}  // namespace

// Stores the services and returns the table without calling the engine; commands are registered
// only in M_Init.
extern "C" menu_export_t M_GetAPI(menu_import_t import) {
    mi = import;
    // Filled by position, so this list must follow the slot order of menu_export_t.
    menu_export_t out{M_Init,        M_Shutdown,         M_Draw,       M_KeyEvent, M_TextInput,
                      M_MouseEvent,  M_GamepadNavigate,  M_LobbySetup, M_LobbyChat};
    // Passes the record as a plain array of pointers, which works because every slot is one
    // pointer wide.
    Standin_OmitSlots(reinterpret_cast<void **>(&out), getenv("TOVIN_STANDIN_OMIT"), {3, 6, 8}, "menu stand-in");
    return out;
}
