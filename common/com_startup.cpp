// Start-up: version switch, banner, share and user folders, Com_Init, parent watch, discovery
// of the installation, the launcher, mounting of the data, and the choice of the process's
// mode (menu, listen server, connection, dedicated server, save, editor, test run).
#include "common/com_startup.h"

#include "client/client.h"
#include "client/front/vth_data.h"
#include "common/cmd.h"
#include "common/com_args.h"
#include "common/com_init.h"
#include "common/com_loop.h"
#include "common/com_maps.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files.h"
#include "common/fs_checkpoint.h"
#include "common/net.h"
#include "modules/quade/quade.h"
#include "platform/sys_data_dir.h"
#include "platform/sys_parent.h"
#include "server/server.h"

#include <SDL.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes the process from its raw arguments to the main loop, or to an exit code when a step fails.
// Com_Startup runs its steps in a fixed order: folders, Com_Init, the search for game data, the
// launcher, mounting, and choose_mode last. The steps hand results on mostly through cvars:
// discovery writes data, which the mounting reads back, and choose_mode reads map, connect,
// dedicated and game_port. A configured data folder skips discovery; one that is still missing or
// cannot be mounted ends the start with 1.
constexpr uint16_t kDefaultGamePort = 27910;
constexpr const char *kStartFailedTitle = "Quillmoor could not start";

// Used when data names a folder that cannot be mounted; kDataNotFoundText covers the other case,
// where data is still empty after discovery and the launcher.
constexpr const char *kDataUnavailableText =
    "The configured Vorthane folder is unavailable.\n\nStart Quillmoor with:\n"
    "  quillmoor -data \"/path/to/Vorthane\"\n\nThe folder must contain vorn.mpq.";

constexpr const char *kDataNotFoundText =
    "A compatible Vorthane installation was not found.\n\nInstall Vorthane Classic, put quillmoor in its folder, "
    "or start it with:\n  quillmoor -data \"/path/to/Vorthane\"\n\nYou can also set the VORTHANE_PATH environment "
    "variable.";

constexpr const char *kUsageText =
    "Usage:\n"
    "  quillmoor -data <folder> +map <map>       (listen server + local client)\n"
    "  quillmoor -data <folder> +dedicated 1 +map <map>  (dedicated server, no client)\n"
    "  quillmoor -data <folder>                 (client menu)\n"
    "  quillmoor -data <folder> -connect <host>  (remote client, default port 27910)\n"
    "  quillmoor -data <folder> -connect <host:port>\n"
    "  quillmoor -data <folder> -slm             (select Slm / expose expansion MPQs)\n"
    "  quillmoor -data <folder> +slm             (compatibility form; same startup selection)\n"
    "\n"
    "Examples:\n"
    "  quillmoor -data /path/to/Vorthane +map 'Maps\\Campaign\\Human01.vrm'\n"
    "  quillmoor -data /path/to/Vorthane +dedicated 1 +map 'Maps\\Campaign\\Human01.vrm'\n"
    "  quillmoor -data /path/to/Vorthane -slm +menu_single_player_campaign\n"
    "  quillmoor -data /path/to/Vorthane -connect 192.168.1.10\n"
    "\n"
    "Notes:\n"
    "  - The data folder should contain Vorthane MPQs and optionally Maps/.\n"
    "  - Expansion MPQs stay hidden in Ovd mode; use -slm, +slm, or +fs_expansion 1 to expose them.\n"
    "  - The data folder may also be saved as data in the generated per-build config.\n"
    "  - The map path uses the internal MPQ path format; use +map to launch one.\n"
    "  - Remote clients still need the game data for asset loading.\n"
    "  - Dedicated mode runs the server headless without renderer, sound, or UI.";

// Tried in this order, so the working folder itself wins over a data or Vorthane folder inside it.
constexpr const char *kRelativeCandidates[] = {".", "data", "Vorthane"};

// stat follows symbolic links, so a link to a folder counts as one; a null or empty path gives
// false.
bool is_directory(const char *path) {
    struct stat st;
    return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_display() {
    const char *x = getenv("DISPLAY");
    const char *w = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Message boxes block until clicked, so a run without a display skips them.
void show_start_failure(const char *text) {
    if (has_display())
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kStartFailedTitle, text, nullptr);
}

void print_banner() {
    utsname host{};
    const char *arch = uname(&host) == 0 && host.machine[0] ? host.machine : "unknown";
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const char *order = "big endian";
#else
    const char *order = "little endian";
#endif
    fprintf(stderr, "\nQuillmoor %s\nPlatform: %s\nArchitecture: %s\nByte ordering: %s\n\n", QLM_VERSION,
            SDL_GetPlatform(), arch, order);
}

// The first existing folder wins. SDL's base path ends with a separator, so /opt/q/bin/ gives
// /opt/q/bin/share, then /opt/q/bin/../share; a share folder in the working folder comes last.
// When none exists, FS_SetShareDirectory is not called.
void set_share_folder() {
    char *base = SDL_GetBasePath();
    if (base) {
        const std::string candidates[] = {std::string(base) + "share", std::string(base) + "../share"};
        SDL_free(base);
        for (const auto &c : candidates) {
            if (is_directory(c.c_str())) {
                FS_SetShareDirectory(c.c_str());
                return;
            }
        }
    }
    if (is_directory("share"))
        FS_SetShareDirectory("share");
}

// The first variable that is set and not empty decides alone, even if its path turns out too long.
// n stays -1 when none is set, and snprintf returns the length it wanted, so the test at the end
// rejects both a missing and a cut-off path.
void set_user_folder() {
    char path[MAX_OSPATH];
    const char *appdata = getenv("APPDATA");
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    int n = -1;
    if (appdata && *appdata)
        n = snprintf(path, sizeof(path), "%s/%s", appdata, "vorthane");
    else if (xdg && *xdg)
        n = snprintf(path, sizeof(path), "%s/%s", xdg, "vorthane");
    else if (home && *home)
        n = snprintf(path, sizeof(path), "%s/.local/share/%s", home, "vorthane");
    if (n > 0 && n < static_cast<int>(sizeof(path)))
        FS_SetHomeDirectory(path);
}

// A hit is recorded in the data cvar, which Com_Startup mounts later. It also turns fs_expansion
// on; a folder configured through data does not pass through here and leaves that cvar alone.
bool try_candidate(const char *dir) {
    char found[256];
    if (!Sys_TryVorthaneDataDirectory(dir, found))
        return false;
    Cvar_Set("data", found);
    Cvar_Set("fs_expansion", "1");
    fprintf(stderr, "Discovered Vorthane data: %s\n", Cvar_String("data", ""));
    return true;
}

// A relative candidate names a folder of the working folder in any letter case.
bool try_named_folder(const char *parent, const char *name) {
    char path[1024];
    if (strcmp(name, ".") == 0)
        return try_candidate(*parent ? parent : ".");
    if (!Sys_FindNoCase(parent, name, path, sizeof(path)))
        return false;
    if (strcmp(parent, ".") == 0)
        return try_candidate(path + 2);  // relative candidates stay relative: "data", not "./data"
    return try_candidate(path);
}

// Stops at the first hit: VORTHANE_PATH, the program's folder, its data subfolder, then the
// relative candidates. A VORTHANE_PATH that does not qualify is no error, the search just goes on.
// With no hit, data stays as it was.
void discover_data() {
    const char *env = getenv("VORTHANE_PATH");
    if (env && try_candidate(env))
        return;
    char *base = SDL_GetBasePath();
    if (base) {
        std::string dir(base);
        SDL_free(base);
        // Turns /opt/q/ into /opt/q, but keeps the last character so that the root folder stays /
        // and does not become an empty path.
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        const bool found = try_candidate(dir.c_str()) || try_named_folder(dir.c_str(), "data");
        if (found)
            return;
    }
    for (const char *rel : kRelativeCandidates) {
        if (try_named_folder(".", rel))
            return;
    }
    // No drive letters exist on this host, so the drive patterns are not tried.
}

bool mount_data(const char *folder) { return FS_AddDataDirectory(folder); }

// Returns only on failure, with 1: a map argument that does not resolve, or a dedicated start with
// nothing to run. The other paths end in Com_MainLoop.
int choose_mode() {
    char map[MAX_MAP_PATH] = "";
    char save_map[MAX_MAP_PATH] = "";
    // Copied into strings because a later Cvar_Set of the same name may free the text that
    // Cvar_String points to.
    const std::string map_arg = Cvar_String("map", "");
    const std::string connect = Cvar_String("connect", "");

    int port = Cvar_Integer("game_port", kDefaultGamePort);
    // The default is written back so that the cvar and the local port agree. Text such as abc
    // reads as 0 and lands here too. The range also makes the later cast to uint16_t lossless.
    if (port < 1 || port > 65535) {
        fprintf(stderr, "Invalid game_port %d, using default %u\n", port, kDefaultGamePort);
        Cvar_Set("game_port", "27910");
        port = kDefaultGamePort;
    }

    const bool map_given = !map_arg.empty();
    bool save_found = false;
    if (map_given) {
        if (!Com_ResolveMapArgument(map_arg.c_str(), map, sizeof(map)))
            return 1;
    } else {
        // Looked at only without a map argument. The bound leaves room for the name after +load:
        // with three arguments only i = 1 is tried, and a trailing +load without a name is
        // skipped.
        for (int i = 1; i <= COM_Argc() - 2; ++i) {
            if (strcmp(COM_Argv(i), "+load") == 0) {
                save_found = SV_GetSaveMap(COM_Argv(i + 1), save_map, sizeof(save_map));
                if (save_found)
                    snprintf(map, sizeof(map), "%s", save_map);
                break;
            }
        }
    }

    const bool dedicated = Cvar_Integer("dedicated", 0) != 0;
    Com_FixDedicatedMode(dedicated);
    // The menu gets the keys only when no map, no connection and no dedicated mode was asked for;
    // a save found through +load does not count here.
    cls.key_dest = (!map_given && connect.empty() && !dedicated) ? key_menu : key_game;
    cls.state = ca_disconnected;

    NET_Init();

    bool test_given = false;
    bool load_given = false;
    for (int i = 1; i < COM_Argc(); ++i) {
        if (strcmp(COM_Argv(i), "+test") == 0) {
            test_given = true;
            break;
        }
        if (strcmp(COM_Argv(i), "+load") == 0)
            load_given = true;
    }

    const bool have_map = map_given || save_found;
    // The first case that fits wins: a map or found save, then +test, then a queued load, and last
    // an external controller, without which the start fails.
    if (dedicated) {
        SV_Init();
        if (have_map) {
            fprintf(stderr, "Dedicated server starting on map: %s\n", map);
            SV_Map(map);
        } else if (test_given) {
            SV_InitGameProgs();
        } else if (load_given) {
            // the queued "load" command starts the save
        } else {
            SV_InitGameProgs();
            if (!SV_GameHasExternalControl()) {
                fprintf(stderr, "Dedicated server requires +map <map> unless an external controller is active\n");
                return 1;
            }
        }
        Cbuf_AddLateCommands();
        Cbuf_Execute();
        fprintf(stderr, "Quillmoor initialized.\n\n");
        Com_MainLoop(true);
    }

    SV_Init();
    CL_Init();
    // A found save starts here. If SV_InLobbyOrGame is then true, the map branch below is skipped;
    // if not, that branch tries again, as map holds the same path. A +map start has save_found
    // false and goes through the lower branch only.
    if (save_found) {
        CL_BeginLoadingMap(save_map);
        SV_Map(save_map);
        if (SV_InLobbyOrGame())
            CL_SetLoadingProgress(0.05f);
    }
    // Queued before the connection or map is started, but run only by the Cbuf_Execute after it,
    // so these commands meet the state that start left.
    Cbuf_AddLateCommands();
    if (!connect.empty()) {
        CL_ConnectRejoin(connect.c_str(), static_cast<uint16_t>(port), nullptr);
    } else if (have_map && !SV_InLobbyOrGame()) {
        SV_Init();
        CL_BeginLoadingMap(map);
        if (scr_initialized)
            SCR_UpdateScreen(0);
        SV_Map(map);
        if (SV_InLobbyOrGame())
            CL_SetLoadingProgress(0.05f);
    }
    Cbuf_Execute();
    fprintf(stderr, "Quillmoor initialized.\n\n");
    Com_MainLoop(false);
}

}  // namespace

// The parent is remembered before any slower step. The version switch is answered from the raw
// arguments on standard output, before the banner, the folders or Com_Init.
int Com_Startup(int argc, char **argv) {
    Sys_ParentRemember();
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && strcmp(argv[i], "-version") == 0) {
            printf("%s\n", QLM_VERSION);
            return 0;
        }
    }
    print_banner();
    // Both folders must be set before Cvar_Init runs, because it copies their paths into cvars.
    set_share_folder();
    set_user_folder();
    CL_UpdateStartup(argc, argv);
    Com_Init(argc, argv);
    // Reads the config cvar, so it must follow Com_Init.
    Cvar_SweepConfigTemps();  // what writers killed before their rename left behind
    FS_SweepCheckpoints();
    Com_ParentWatchInit();
    Test_SetStop(Com_TestParentGone);

    if (Cvar_String("data", "")[0] == '\0')
        discover_data();

    const int launcher = CL_Launcher(COM_Argc(), COM_ArgvTable());  // the stored table, as every pass
    if (launcher == 2)
        Sys_Quit();

    // Read after the launcher, so a folder that it stores in the cvar is the one mounted.
    const std::string data = Cvar_String("data", "");
    if (!data.empty() && !mount_data(data.c_str())) {
        fprintf(stderr, "Failed to add data directory: %s\n", data.c_str());
        show_start_failure(kDataUnavailableText);
        return 1;
    }
    const std::string extra = Cvar_String("extra_data", "");
    if (!extra.empty())
        mount_data(extra.c_str());

    // Without a user folder, or when the path would be cut off, neither the download folder is
    // made nor the user folder added.
    if (FS_HomePath()[0]) {
        char downloads[MAX_OSPATH];
        const int n = snprintf(downloads, sizeof(downloads), "%s/Maps/Download", FS_HomePath());
        if (n > 0 && n < static_cast<int>(sizeof(downloads))) {
            FS_CreateDirectoryPath(downloads);
            FS_AddGameDirectory(FS_HomePath());
        }
    }

    if (data.empty()) {
        puts(kUsageText);
        // Flushed before the message box, which may block, so the usage text is already visible
        // while the box waits.
        fflush(stdout);
        show_start_failure(kDataNotFoundText);
        return 1;
    }

    // Comes after the mounting, so the editor starts with the data in place; its result becomes
    // the exit code.
    if (launcher == 1)
        return CL_Editor(CL_EditorArgs(COM_Argc(), COM_ArgvTable()));

    Game_StartupDiagnostics();
    return choose_mode();
}
