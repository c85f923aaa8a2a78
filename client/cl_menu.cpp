// Host of the menu module: its 52-slot service record, binding and lifetime, the commands it
// registers, and its requests (server commands, cvars, saves, returning to the menu).
#include "client/client.h"
#include "client/cl_state.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_services.h"
#include "client/con_console.h"
#include "client/snd.h"
#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files.h"
#include "common/fs_save.h"
#include "server/online.h"
#include "server/server.h"

// Gives the menu module a table of engine functions and takes back its own table, menu, through
// which the engine starts and stops it. Commands the module registers go in a local table, and one
// shared handler finds the callback by the command's name. Requests that would change the session
// are only written to cl_pending_session, so the module is never torn down from inside its own
// call. CL_BindMenu must run first; after that cl_menu_life keeps M_Init and M_Shutdown paired.
menu_export_t menu;

namespace {

constexpr int kMaxMenuCommands = 128;
constexpr int kSaveNameMax = 255;

struct menu_command_row_t {
    const char *name;  // the module's string
    menu_command_t callback;
};
// Filled from the front without gaps, so a search may stop at the first row without a name.
menu_command_row_t cl_menu_commands[kMaxMenuCommands];

// Tries the engine's file system first, then a regular file. Returns the length, or -1 with *out
// null; an empty file counts as a failure.
int CL_UI_ReadFile(const char *path, void **out) {
    if (!out)
        return -1;
    *out = nullptr;
    if (!path || !path[0])
        return -1;
    void *data = nullptr;
    const uint32_t length = FS_ReadFileQ3(path, &data);
    // 0xFFFFFFFF is the failure value. A zero length also falls through, after releasing whatever
    // was handed back.
    if (length != 0xFFFFFFFF && length >= 1) {
        *out = data;
        return static_cast<int>(length);
    }
    FS_FreeFile(data);
    FILE *f = FS_OpenRegularFile(path);
    if (!f)
        return -1;
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    // The length is returned as an int, so sizes from 0x7FFFFFFF up are refused before anything is
    // allocated.
    if (size <= 0 || size >= 0x7FFFFFFF || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return -1;
    }
    // The extra zeroed byte ends text files: a 10-byte file gets 11 bytes, the last one 0. The
    // returned length does not count it.
    char *buffer = static_cast<char *>(calloc(1, static_cast<size_t>(size) + 1));
    if (!buffer || fread(buffer, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        free(buffer);
        fclose(f);
        return -1;
    }
    fclose(f);
    *out = buffer;
    return static_cast<int>(size);
}

// 0 after a clean write; non-zero when there was nothing to write or the file failed.
int CL_UI_WriteFile(const char *path, const void *data, int length) {
    if (!data || length <= 0 || !path || !path[0])
        return 1;
    FILE *f = fopen(path, "wb");
    if (!f)
        return 1;
    const bool written = fwrite(data, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
    // Closing flushes buffered data, so a write can still fail here; its result is part of the
    // answer.
    const int closed = fclose(f);
    return written ? closed : 1;
}

int UI_GetFileList(const char *folder, const char *extension, char *out, int size) {
    if (!folder || !folder[0] || !out || size <= 0)
        return 0;
    // The caller gets an empty list even if nothing is found.
    out[0] = '\0';
    return CL_UIFileList(folder, extension, out, size);
}

// Filled by position, so the order must match the fields of menu_import_t. Two neighbours with the
// same signature could be swapped without a compile error.
const menu_import_t kMenuImport = {
    CL_UI_ReadFile,
    FS_FreeFile,
    FS_IsArchiveMounted,
    UI_GetFileList,
    FS_RegisterArchiveMapSource,
    CL_UI_WriteFile,
    FS_LooseFileTime,
    FS_UserPath,
    FS_ListSaves,
    SV_GetSaveMap,
    FS_DeleteSave,
    CL_UI_LoadSavedGame,
    MemAlloc,
    MemFree,
    CL_ImageIndex,
    CL_ModelIndex,
    CL_FontIndex,
    CL_AddMenuCommand,
    Cmd_Argc,
    Cmd_Argv,
    Cmd_ArgsFrom,
    Cbuf_AddText,
    CL_UIServerCommand,
    Cvar_String,
    CL_UICvarSet,
    CL_UICvarRegister,
    CL_GetConfigString,
    CL_LANRefreshServers,
    CL_LANNumServers,
    CL_LANServer,
    CL_LANConnectServer,
    Online_Begin,
    Online_Status,
    Online_Ready,
    Online_HostReady,
    Online_Refresh,
    Online_NumGames,
    CL_OnlineGame,
    Online_Join,
    CL_OnlineLeave,
    CL_UIGetRenderer,
    CON_printf,
    QLM_VERSION,
    S_PlaySound,
    S_PlaySoundByName,
    S_DeviceName,
    CL_MusicPlayMenu,
    CL_MusicStopMenu,
    CL_PlayMovie,
    FS_SavePath,
    CL_MapSiteStatus,
    CL_MapSiteRow,
};

}  // namespace

void CL_BindMenu() {
    menu = M_GetAPI(kMenuImport);
    // Set to 2 while M_Init runs, and to 1 only when it has returned.
    cl_menu_life = 2;
    if (menu.M_Init)
        menu.M_Init();
    cl_menu_life = 1;
}

// Returns 1 only when a new console command was added. A name already in the table gets its new
// callback and returns 0, so a restarted menu can register again without using more rows.
int CL_AddMenuCommand(const char *name, menu_command_t callback) {
    if (!name)
        return 0;
    for (menu_command_row_t &row : cl_menu_commands) {
        if (row.name && strcmp(row.name, name) == 0) {
            // The pointer is stored, not copied, so the string must stay alive. It is refreshed
            // here because the caller may now pass another copy of the name.
            row.name = name;
            row.callback = callback;
            return 0;
        }
        if (!row.name) {
            row.name = name;
            row.callback = callback;
            // The name belongs to a command registered elsewhere, which is kept; the row is stored
            // but the shared handler is not attached.
            if (Cmd_Exists(name))
                return 0;
            Cmd_AddCommand(name, CL_RunMenuCommand);
            return Cmd_Exists(name) ? 1 : 0;
        }
    }
    Com_Error(0, "Too many main-menu commands");
    return 0;
}

// Handler for the menu commands registered above; argument 0 tells which one was typed. Refused in
// a running game, where the world is on screen and not the menu.
void CL_RunMenuCommand() {
    const char *name = Cmd_Argv(0);
    if (cls.state == ca_active || cl.frame.ps.client_ui_state == 1) {
        fprintf(stderr, "Menu command %s rejected while a world owns presentation\n", name);
        return;
    }
    for (const menu_command_row_t &row : cl_menu_commands) {
        if (row.name && strcmp(row.name, name) == 0) {
            if (row.callback)
                row.callback();
            return;
        }
    }
}

void CL_UIServerCommand(const char *text) {
    // A leading plus or minus marks a key press or release command, which is handled locally and
    // not sent to the server.
    if (!text || !text[0] || text[0] == '+' || text[0] == '-')
        return;
    CL_WriteStringCommand(text);
}

// Only queues the load, as kind 4; the next frame that is free of cinematics carries it out.
void CL_UI_LoadSavedGame(const char *name) {
    if (!name || !name[0] || strlen(name) > kSaveNameMax)
        return;
    cl_pending_session.kind = 4;
    snprintf(cl_pending_session.name, sizeof(cl_pending_session.name), "%s", name);
}

cvar_t *CL_UICvarSet(const char *name, const char *value) { return Cvar_Set(name, value); }
cvar_t *CL_UICvarRegister(const char *name, const char *value, uint32_t flags) {
    return Cvar_Get(name, value, flags);
}

const refexport_t *CL_UIGetRenderer() { return &re; }

void CL_UIMenuCommand(const char *text) {
    CON_printf("CL_UIMenuCommand: %s\n", text ? text : "");
    if (text && text[0]) {
        Cbuf_AddText(text);
        Cbuf_AddText("\n");
    }
}

// Returns a pointer into cl, not a copy, so the text can change with the client state. A bad index
// gives an empty string, never null.
const char *CL_GetConfigString(int index) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return "";
    return cl.configstrings[index];
}

// Restarts the menu fully: shut down, unload the world, settle the canvas policy, then initialise,
// so M_Init sees the new canvas. After CL_Shutdown has set life to 0 it does not revive the
// module.
void CL_RebuildMenu(const char *name) {
    Cvar_Set("map", "");
    if (cl_menu_life == 1) {
        if (menu.M_Shutdown)
            menu.M_Shutdown();
        cl_menu_life = 2;
    }
    if (cl_renderer_ready && re.R_LoadWorld)
        re.R_LoadWorld(nullptr);
    CL_CanvasResolvePolicy();
    if (cl_menu_life == 2) {
        if (menu.M_Init)
            menu.M_Init();
        cl_menu_life = 1;
    }
    Cbuf_AddText(name && name[0] ? name : "menu_main");
    Cbuf_AddText("\n");
}

void CL_MenuRestart_f() {
    // Ignored during a connection, because rebuilding unloads the world.
    if (cls.state == ca_disconnected)
        CL_RebuildMenu("menu_main");
}

void CL_RequestMenuReturn() { cl_pending_session = {3, "menu_main"}; }

void CL_SetMenuBindings() {
    // An open console keeps the keyboard, and only the place it returns to is changed.
    if (cls.key_dest == key_console) {
        CON_SetReturnKeyDest(key_menu);
    } else {
        cls.key_dest = key_menu;
        IN_StartTextInput();
    }
}
