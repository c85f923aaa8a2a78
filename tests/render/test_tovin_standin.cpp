// The menu stand-in bound through M_GetAPI with a host of the test's own: optional slots, the
// init/shutdown alternation, drawing through the renderer it is handed, lobby lines and LAN commands.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/lobby.h"
#include "modules/prask/prask_standin.h"
#include "modules/tovin/tovin.h"

namespace {

// Callbacks the menu registers, by command name. A repeated registration replaces the earlier one,
// so binding or initialising the menu again does no harm here.
std::map<std::string, menu_command_t> commands;
// The command line being run, which the menu reads back through Argc and Argv.
std::vector<std::string> args;
std::vector<int> connected;
int refreshes;
// Must be filled before the menu draws, since Renderer hands out its address.
refexport_t renderer;

int AddCommand(const char *name, menu_command_t callback) {
    commands[name] = callback;
    return 1;
}
int Argc() { return static_cast<int>(args.size()); }
// An index past the end gives an empty string, not null. The pointer stays good until RunCommand
// replaces args.
const char *Argv(int i) { return i < Argc() ? args[i].c_str() : ""; }
void Refresh() { ++refreshes; }
int NumServers() { return 2; }
// Builds each answer from the index, so a mixed-up server shows in the output: index 1 gives port
// 27911, "host 1", map1 and 1 of 4 players. It accepts any index; the limit is what NumServers
// reports.
bool Server(int index, lanserver_t *out) {
    snprintf(out->address, sizeof(out->address), "127.0.0.1:%d", 27910 + index);
    snprintf(out->hostname, sizeof(out->hostname), "host %d", index);
    snprintf(out->mapname, sizeof(out->mapname), "map%d", index);
    out->players = index;
    out->maxplayers = 4;
    return true;
}
void Connect(int index) { connected.push_back(index); }
const refexport_t *Renderer() { return &renderer; }

menu_import_t Import() {
    menu_import_t mi{};
    mi.CL_AddMenuCommand = AddCommand;
    mi.Cmd_Argc = Argc;
    mi.Cmd_Argv = Argv;
    mi.CL_LANRefreshServers = Refresh;
    mi.CL_LANNumServers = NumServers;
    mi.CL_LANServer = Server;
    mi.CL_LANConnectServer = Connect;
    mi.CL_UIGetRenderer = Renderer;
    return mi;
}

// The words must be in place before the callback runs, because it has no parameters and reads them
// through Argc and Argv. An unregistered name makes at() throw, which fails the test instead of
// calling a null pointer.
void RunCommand(const std::vector<std::string> &line) {
    args = line;
    commands.at(line[0])();
}

// One menu table passes through the whole test in order, and each part relies on the initialised
// or shut down state the part before it left.
TEST(TovinStandin, AlternationDrawingLobbyAndLanCommands) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    renderer = R_GetAPI(refimport_t{});
    const menu_export_t menu = M_GetAPI(Import());
    // The casts give the three slots one type for the loop. They are the same slots that the omit
    // list empties at the end.
    for (void *slot : {reinterpret_cast<void *>(menu.M_KeyEvent), reinterpret_cast<void *>(menu.M_GamepadNavigate),
                       reinterpret_cast<void *>(menu.M_LobbyChat)})
        EXPECT_NE(slot, nullptr);

    testing::internal::CaptureStderr();
    menu.M_Init();
    // Clears the renderer's log after M_Init, so that the fill counted below can come from M_Draw
    // alone.
    PraskStandin_Reset();
    menu.M_Draw(0);
    menu.M_Shutdown();
    const std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet.find("error"), std::string::npos) << quiet;
    EXPECT_EQ(prask::Texts(27).size(), 1u) << "one fill through the renderer";

    testing::internal::CaptureStderr();
    // The menu is shut down at this point, so both of these calls are errors. The first M_Init is
    // valid and the second is the third error, which leaves the menu initialised for the lobby and
    // LAN part.
    menu.M_Draw(0);
    menu.M_Shutdown();
    menu.M_Init();
    menu.M_Init();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("menu stand-in: error: M_Draw while shut down\n"), std::string::npos);
    EXPECT_NE(errors.find("menu stand-in: error: M_Shutdown while shut down\n"), std::string::npos);
    EXPECT_NE(errors.find("menu stand-in: error: M_Init while initialised\n"), std::string::npos);
    // Still the one fill from before: a draw while shut down must not reach the renderer.
    EXPECT_EQ(prask::Texts(27).size(), 1u);

    lobby_t lobby{};
    snprintf(lobby.map, sizeof(lobby.map), "Maps\\(2)Isle.w3m");
    lobby.slot_count = 2;
    lobby.version = 6059;
    testing::internal::CaptureStderr();
    menu.M_LobbySetup(&lobby);
    menu.M_LobbyChat("gl hf", true);
    RunCommand({"menu_lan_refresh"});
    RunCommand({"menu_lan_list"});
    RunCommand({"menu_lan_connect", "1"});
    // Without an index the command prints its usage and connects to nothing, so connected holds
    // just the 1 from the line above.
    RunCommand({"menu_lan_connect"});
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("menu stand-in: lobby map=\"Maps\\(2)Isle.w3m\" slots=2 version=6059\n"), std::string::npos) << out;
    EXPECT_NE(out.find("menu stand-in: lobby chat own=1 \"gl hf\"\n"), std::string::npos);
    EXPECT_NE(out.find("menu stand-in: LAN 1 127.0.0.1:27911 \"host 1\" map1 1/4\n"), std::string::npos) << out;
    EXPECT_NE(out.find("usage: menu_lan_connect"), std::string::npos);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(connected, std::vector<int>{1});

    // Read during M_GetAPI, so the earlier table keeps its slots. Positions 3, 6 and 8 are
    // M_KeyEvent, M_GamepadNavigate and M_LobbyChat.
    setenv("TOVIN_STANDIN_OMIT", "3,6,8", 1);
    const menu_export_t bare = M_GetAPI(Import());
    unsetenv("TOVIN_STANDIN_OMIT");
    EXPECT_EQ(bare.M_KeyEvent, nullptr);
    EXPECT_EQ(bare.M_GamepadNavigate, nullptr);
    EXPECT_EQ(bare.M_LobbyChat, nullptr);
    EXPECT_NE(bare.M_LobbySetup, nullptr);
}

}  // namespace
