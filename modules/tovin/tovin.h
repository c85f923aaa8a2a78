// Menu module (libtovin): the export M_GetAPI, the 52 engine services handed to it and the 9
// operations it answers with. Slot order is fixed; the module reads nothing of the engine otherwise.
#pragma once

#include <cstdint>

#include "modules/prask/prask.h"

extern "C" {

// Declared only by name, as this header just passes pointers to it. Code that reads its fields
// needs the full definition, which tovin.cpp takes from common/lobby.h.
struct lobby_t;  // the lobby record of the server's lobby messages

// One row of a game list (LAN or online).
struct lanserver_t {
    // The texts are fixed arrays inside the row, so a row can be copied whole and owns no memory.
    // Their sizes are part of the layout shared with the engine: changing one moves every field
    // after it.
    char address[64];
    char hostname[80];
    char mapname[80];
    int32_t players;
    int32_t maxplayers;
    int32_t speed;
    int32_t slots;
    // The 17 bytes start at offset 240, which puts rejoinable at 257 and host at 258..289. Two
    // bytes of padding then align created at 292, and the whole row takes 300 bytes.
    char game[17];
    uint8_t rejoinable;
    char host[32];
    int32_t created;
    uint8_t map_state;  // 0 LAN; online: 1 downloadable, 2 different, 3 same map, 4 unavailable
};

using menu_command_t = void (*)();

// Passed by value, so both sides must be built with the same members in the same order. The number
// beside each member is its slot; a new member in the middle would shift all later ones and send
// calls to the wrong function.
struct menu_import_t {
    int (*CL_UI_ReadFile)(const char *path, void **out);                              // 0
    void (*FS_FreeFile)(void *buffer);                                                // 1
    bool (*FS_IsArchiveMounted)(const char *name);                                    // 2
    int (*CL_UI_GetFileList)(const char *folder, const char *extension, char *out, int size);  // 3
    // One slot despite its two lines, so the numbering goes on with 5.
    void (*FS_RegisterArchiveMapSource)(const char *archive_path, const char *list_member,
                                        const char *virtual_prefix, const char *member_prefix);  // 4
    int (*CL_UI_WriteFile)(const char *path, const void *data, int length);           // 5
    bool (*FS_LooseFileTime)(const char *name, int64_t *time);                        // 6
    int (*FS_UserPath)(const char *name, char *buffer, int size);                     // 7
    int (*FS_ListSaves)(char *out, int size);                                         // 8
    bool (*SV_GetSaveMap)(const char *save_name, char *map, int size);                // 9
    bool (*FS_DeleteSave)(const char *name);                                          // 10
    void (*CL_UI_LoadSavedGame)(const char *name);                                    // 11
    void *(*MemAlloc)(int size);                                                      // 12
    void (*MemFree)(void *ptr);                                                       // 13
    int (*CL_ImageIndex)(const char *name);                                           // 14
    int (*CL_ModelIndex)(const char *name);                                           // 15
    int (*CL_FontIndex)(const char *name, int size);                                  // 16
    // The callback takes no arguments; a command reads its words through Cmd_Argc and Cmd_Argv
    // while it runs, as Menu_LanConnect_f does with word 1.
    int (*CL_AddMenuCommand)(const char *name, menu_command_t callback);              // 17
    int (*Cmd_Argc)();                                                                // 18
    const char *(*Cmd_Argv)(int i);                                                   // 19
    char *(*Cmd_ArgsFrom)(int start);                                                 // 20
    void (*Cbuf_AddText)(const char *text);                                           // 21
    void (*CL_UIServerCommand)(const char *text);                                     // 22
    const char *(*Cvar_String)(const char *name, const char *default_value);         // 23
    cvar_t *(*CL_UICvarSet)(const char *name, const char *value);                     // 24
    cvar_t *(*CL_UICvarRegister)(const char *name, const char *value, uint32_t flags);  // 25
    const char *(*CL_GetConfigString)(int index);                                     // 26
    void (*CL_LANRefreshServers)();                                                   // 27
    // Bounds the index of CL_LANServer: the menu asks for rows 0 to count - 1.
    int (*CL_LANNumServers)();                                                        // 28
    // Fills a row the caller owns. The menu uses the row only when this returns true.
    bool (*CL_LANServer)(int index, lanserver_t *out);                                // 29
    void (*CL_LANConnectServer)(int index);                                           // 30
    bool (*Online_Begin)();                                                           // 31
    const char *(*Online_Status)();                                                   // 32
    bool (*Online_Ready)();                                                           // 33
    bool (*Online_HostReady)();                                                       // 34
    void (*Online_Refresh)(bool include_full_games, bool reset_map_checks);           // 35
    uint32_t (*Online_NumGames)();                                                    // 36
    // Uses the same row type as CL_LANServer, with map_state telling the two sources apart. The
    // index is signed here but unsigned in Online_NumGames and Online_Join, so mixed comparisons
    // need care.
    bool (*CL_OnlineGame)(int index, lanserver_t *out);                               // 37
    bool (*Online_Join)(uint32_t index);                                              // 38
    void (*CL_OnlineLeave)();                                                         // 39
    // The caller must allow for a null result, and for null entries inside the renderer's table.
    const refexport_t *(*CL_UIGetRenderer)();                                         // 40
    // Nothing in this declaration makes the compiler check the arguments against fmt, so their
    // types must be matched by hand.
    void (*CON_printf)(const char *fmt, ...);                                         // 41
    // The one slot that holds a pointer to text and not a function. It takes the same width, so it
    // counts in the numbering, but code walking the record as function pointers must leave it out.
    const char *version;                                                              // 42 data
    void (*S_PlaySound)(int kit);                                                     // 43
    void (*S_PlaySoundByName)(const char *name);                                      // 44
    const char *(*S_DeviceName)(int index);                                           // 45
    void (*CL_MusicPlayMenu)(const char *playlist);                                   // 46
    void (*CL_MusicStopMenu)();                                                       // 47
    bool (*CL_PlayMovie)(const char *path);                                           // 48
    int (*FS_SavePath)(const char *name, char *out, uint32_t size);                   // 49
    // The record behind this pointer, like the one in the next slot, has no type here. Caller and
    // engine must agree on its layout and size, with no help from the compiler.
    bool (*CL_MapSiteStatus)(void *status);                                           // 50
    bool (*CL_MapSiteRow)(int index, void *row);                                      // 51
};
// Every member is one pointer wide, so the record is 416 bytes with 64-bit pointers. This catches
// an added or missing slot but not two swapped ones, which keep the size the same.
static_assert(sizeof(menu_import_t) == 52 * sizeof(void *), "the menu's engine record has 52 slots");

// The menu's answer to M_GetAPI. Slots marked optional may be null, so the engine has to test them
// before calling; the others are expected to be filled.
struct menu_export_t {
    // Must alternate with M_Shutdown, and drawing belongs between the two; the menu prints an
    // error line otherwise.
    void (*M_Init)();                                                                 // 0
    void (*M_Shutdown)();                                                             // 1
    void (*M_Draw)(uint32_t time);                                                    // 2
    void (*M_KeyEvent)(int key, int modifiers, bool down, uint32_t time);             // 3 optional
    void (*M_TextInput)(const char *utf8);                                            // 4
    void (*M_MouseEvent)(int kind, int x, int y, int button, int modifiers);          // 5
    // The outputs may be left unwritten when this returns false, so the caller should read them
    // only after true.
    bool (*M_GamepadNavigate)(int direction, int x, int y, int *out_x, int *out_y);   // 6 optional
    void (*M_LobbySetup)(const lobby_t *lobby);                                       // 7
    void (*M_LobbyChat)(const char *line, bool own);                                  // 8 optional
};
// Also backs the cast in M_GetAPI that hands this record on as an array of pointers.
static_assert(sizeof(menu_export_t) == 9 * sizeof(void *), "the menu record has 9 slots");

// Both records travel by value, so neither side has to keep its own copy alive afterwards; what
// their pointers refer to must still outlive the menu's use. C linkage keeps the symbol name plain
// for lookup by name. Call this before any of the returned operations, since they work through the
// import stored here.
menu_export_t M_GetAPI(menu_import_t import);
}
