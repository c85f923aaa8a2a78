// Menu stand-in: binds like the real module and registers the two screens the engine queues,
// each of which only says that it was shown. It has no screens, input or drawing of its own.
#include "tovin.h"

#include <cstdio>

namespace {

menu_import_t mi;

void Menu_Main_f() { fprintf(stderr, "menu stand-in: menu_main shown\n"); }
void Menu_Disconnected_f() { fprintf(stderr, "menu stand-in: menu_disconnected shown\n"); }

void M_Init() {
    mi.CL_AddMenuCommand("menu_main", Menu_Main_f);
    mi.CL_AddMenuCommand("menu_disconnected", Menu_Disconnected_f);
}
void M_Shutdown() {}
void M_Draw(uint32_t) {}
void M_TextInput(const char *) {}
void M_MouseEvent(int, int, int, int, int) {}
void M_LobbySetup(const lobby_t *) {}

}  // namespace

extern "C" menu_export_t M_GetAPI(menu_import_t import) {
    mi = import;
    return menu_export_t{M_Init, M_Shutdown, M_Draw, nullptr, M_TextInput, M_MouseEvent, nullptr, M_LobbySetup, nullptr};
}
