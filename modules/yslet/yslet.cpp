// Stand-in game module: the least rules that let the server be tested through its real records.
// It keeps 8192 edicts for 28 players and answers every export from a few cvars read through
// its import record:
//   stub_external 1        HasExternalControl answers true
//   stub_hold_clock 1      HoldsClock answers true (no timed game frame runs)
//   stub_frames_to_run N   FramesToRun answers N (a burst of N frames per server frame)
//   stub_presentation X    LoadPresentation: "fail" fails, "none" writes nothing, "huge" writes
//                          about 262100 random bytes; otherwise a small layer-12 layout
//   stub_loadmap fail      LoadMap fails (it also fails for a map that does not exist)
//   stub_entities N        LoadMap spawns N entities with a model on a square grid around the
//                          origin, linked in the area grid (every fourth one owned by player 0)
//   stub_spacing U         the grid's step in units (default 64)
//   stub_moving P          each game frame moves P percent of them one unit in x and relinks
//   stub_visibility 1      EntityVisible (the owner sees its entities anywhere, others within
//                          1500 units of the origin) and EntityForced (owned entities)
//   stub_datagram N        WriteDatagram writes a game block of N bytes (rounded down to what
//                          the block's records can fill; above its buffer it only reports N)
//   stub_script "F:verb args;..."  runs each verb after game frame F (frame 0: in LoadMap):
//       pause 0|1, settime MS, register model|image|sound|font NAME [N], cs INDEX TEXT,
//       error TEXT, unicast_nobody, sound IDX VOL ATT OFS [REQUEST KEY] (with a request id: an
//       admission record of priority 1, limits 24 and that cooldown key), ping X Y DUR FLAGS,
//       area MINX MINY MAXX MAXY MAX (prints "stub: area count=%d")
//   stub_map_players N     map players the map defines (default 8, at most 28); LoadMap builds
//                          them as human players, one team each, and hands them to the lobby
//   stub_save_fail 1       WriteGame fails (writes nothing)
//   stub_read_fail 1       ReadGame fails
//   stub_refuse_save 1     SaveNotice refuses phase 0, so no save is written
// Saves are a small text file: "yslet save", then "map PATH" and "frames N" lines. SaveNotice,
// PlayerConnection and MapStarted print what they were told. Script verbs for sessions:
//   request KIND NAME (import 8), external map NAME, external quit (import 17)
#include "common/protocol.h"
#include "server/game.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxEdicts = 8192;
constexpr int kMaxClients = 28;

// A player record begins with a player_state_t; the module only writes its first i32.
struct stub_client_t {
    alignas(player_state_t) unsigned char ps[sizeof(player_state_t)];
};

struct script_step_t {
    unsigned frame;
    std::string verb;
    std::string args;
};

game_import_t gi;
game_export_t globals;
stub_client_t clients[kMaxClients];
unsigned frames_run;
std::string current_map;
constexpr const char *kSaveTag = "yslet save";
constexpr size_t kSaveMax = 4096;
std::vector<script_step_t> script;
int first_unit, num_units;  // the spawned entities: edicts first_unit .. first_unit + num_units - 1

int cvar_int(const char *name) { return atoi(gi.CvarString(name, "0")); }
bool cvar_is(const char *name, const char *value) { return strcmp(gi.CvarString(name, ""), value) == 0; }

edict_t *edict_num(int n) { return globals.edicts ? &globals.edicts[n] : nullptr; }

int edict_player(const edict_t *e) {
    if (!e || !e->client)
        return -1;
    int32_t number;
    memcpy(&number, e->client, sizeof(number));
    return number;
}

void write_byte(int value) { gi.Write(0, &value); }
void write_string(const char *text) { gi.Write(4, text); }

void parse_script(const char *text) {
    script.clear();
    std::string all = text ? text : "";
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string step = all.substr(start, end - start);
        const size_t colon = step.find(':');
        if (colon != std::string::npos) {
            script_step_t s;
            s.frame = static_cast<unsigned>(strtoul(step.c_str(), nullptr, 10));
            std::string rest = step.substr(colon + 1);
            const size_t space = rest.find(' ');
            s.verb = rest.substr(0, space);
            s.args = space == std::string::npos ? "" : rest.substr(space + 1);
            script.push_back(s);
        }
        start = end + 1;
    }
}

void register_media(const std::string &args) {
    char kind_name[16] = "", name[200] = "";
    unsigned count = 0;
    if (sscanf(args.c_str(), "%15s %199s %u", kind_name, name, &count) < 2)
        return;
    media_record_t record{};
    if (strcmp(kind_name, "model") == 0)
        record.kind = MEDIA_MODEL;
    else if (strcmp(kind_name, "image") == 0)
        record.kind = MEDIA_IMAGE;
    else if (strcmp(kind_name, "sound") == 0)
        record.kind = MEDIA_SOUND;
    else if (strcmp(kind_name, "font") == 0)
        record.kind = MEDIA_FONT;
    else
        return;
    auto one = [&](const std::string &n) {
        record.name = n.c_str();
        if (record.kind == MEDIA_FONT)
            record.size = 16;
        else
            record.alias = nullptr;
        gi.RegisterMedia(&record);
    };
    if (count == 0) {
        one(name);
        return;
    }
    for (unsigned i = 1; i <= count; ++i)
        one(std::string(name) + std::to_string(i));
}

// "N TEXT": the number, and the text after one space.
int32_t number_then_text(const char *args, const char **rest) {
    char *end = nullptr;
    const long n = strtol(args, &end, 10);
    *rest = *end == ' ' ? end + 1 : end;
    return static_cast<int32_t>(n);
}

void run_step(const script_step_t &s) {
    const char *a = s.args.c_str();
    if (s.verb == "pause") {
        gi.SetPaused(atoi(a));
    } else if (s.verb == "settime") {
        gi.SetGameTime(static_cast<uint32_t>(strtoul(a, nullptr, 10)));
    } else if (s.verb == "register") {
        register_media(s.args);
    } else if (s.verb == "cs") {
        const char *rest = nullptr;
        const int32_t index = number_then_text(a, &rest);
        gi.Configstring(index, rest);
    } else if (s.verb == "error") {
        gi.error("%s", a);
    } else if (s.verb == "unicast_nobody") {
        write_byte(svc_print);
        write_string("nobody");
        gi.Unicast(edict_num(0));  // the world edict: no client owns it
    } else if (s.verb == "sound") {
        int index = 0;
        float volume = 1, attenuation = 1, offset = 0;
        unsigned request = 0, key = 0;
        sscanf(a, "%d %f %f %f %u %u", &index, &volume, &attenuation, &offset, &request, &key);
        sound_policy_t policy{};
        policy.priority = 1;
        policy.request_id = request;
        policy.cooldown_key = key;
        policy.max_in_category = 24;
        policy.max_total = 24;
        gi.StartSoundPolicy(nullptr, nullptr, 0, index, volume, attenuation, offset, request ? &policy : nullptr);
    } else if (s.verb == "area") {
        float box[4] = {0, 0, 0, 0};
        int max = 0;
        sscanf(a, "%f %f %f %f %d", &box[0], &box[1], &box[2], &box[3], &max);
        static std::vector<edict_t *> found;
        found.assign(max > 0 ? static_cast<size_t>(max) : 0, nullptr);
        const int count = gi.AreaEdicts(box, found.data(), max, nullptr);
        fprintf(stderr, "stub: area count=%d\n", count);
    } else if (s.verb == "request") {
        const char *rest = nullptr;
        const int32_t kind = number_then_text(a, &rest);
        gi.RequestSession(kind, rest);
    } else if (s.verb == "external") {
        if (strncmp(a, "map ", 4) == 0)
            gi.RequestExternalTransition(0, a + 4);
        else if (strcmp(a, "quit") == 0)
            gi.RequestExternalTransition(1, "");
    } else if (s.verb == "ping") {
        float position[2] = {0, 0}, duration = 0;
        unsigned flags = 0;
        sscanf(a, "%f %f %f %x", &position[0], &position[1], &duration, &flags);
        gi.MinimapPing(edict_num(1), position, duration, 0xffffffffu, flags);
    }
}

void run_script(unsigned frame) {
    for (const script_step_t &s : script)
        if (s.frame == frame)
            run_step(s);
}

void G_Init() {
    globals.edicts = static_cast<edict_t *>(gi.MemAlloc(static_cast<int>(kMaxEdicts * sizeof(edict_t))));
    globals.max_edicts = kMaxEdicts;
    globals.max_clients = kMaxClients;
    globals.num_edicts = kMaxClients + 1;  // the world and one edict per player
    globals.edict_size = static_cast<int32_t>(sizeof(edict_t));
    memset(clients, 0, sizeof(clients));
    frames_run = 0;
}

map_setup_t map_setup;

void free_map_setup() {
    for (map_player_setup_t &p : map_setup.players)
        gi.MemFree(p.name);
    gi.MemFree(map_setup.teams);
    map_setup = {};
}

// The map's players as a map would define them, then what the lobby made of them.
void build_map_setup() {
    free_map_setup();
    const int count = std::clamp(atoi(gi.CvarString("stub_map_players", "8")), 0, MAP_SETUP_PLAYERS);
    map_setup.team_count = static_cast<uint32_t>(count);
    if (count > 0) {
        map_setup.teams = static_cast<map_team_row_t *>(gi.MemAlloc(static_cast<int>(count * sizeof(map_team_row_t))));
        memset(map_setup.teams, 0, count * sizeof(map_team_row_t));
    }
    for (int i = 0; i < count; ++i) {
        map_player_setup_t &p = map_setup.players[i];
        p.used = 1;
        p.type = MAP_PLAYER_HUMAN;
        p.start[0] = 256.0f * static_cast<float>(i + 1);
        p.start[1] = 128.0f;
        if (map_setup.teams) {
            map_setup.teams[i].id = static_cast<uint32_t>(i);
            map_setup.teams[i].players = 1u << i;
        }
    }
    if (gi.ApplyLobbySettings)
        gi.ApplyLobbySettings(&map_setup);
}

void G_Shutdown() {
    free_map_setup();
    fprintf(stderr, "stub: shutdown frames=%u\n", frames_run);
    gi.MemFree(globals.edicts);
    globals.edicts = nullptr;
    globals.num_edicts = 0;
}

void spawn_units() {
    gi.ClearWorld();
    if (!globals.edicts)
        return;
    num_units = cvar_int("stub_entities");
    first_unit = kMaxClients + 1;
    if (num_units < 0)
        num_units = 0;
    if (num_units > kMaxEdicts - first_unit)
        num_units = kMaxEdicts - first_unit;
    const char *spacing_text = gi.CvarString("stub_spacing", "");
    const float spacing = spacing_text[0] ? static_cast<float>(atof(spacing_text)) : 64.0f;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(num_units))));
    media_record_t model{};
    model.kind = MEDIA_MODEL;
    model.name = "units\\stub.mdx";
    const int16_t index = num_units ? static_cast<int16_t>(gi.RegisterMedia(&model)) : 0;
    for (int k = 0; k < num_units; ++k) {
        edict_t *e = &globals.edicts[first_unit + k];
        memset(e, 0, sizeof(*e));
        e->s.number = first_unit + k;
        e->s.model = index;
        e->s.class_id = 1;
        e->s.player = k % 4 == 0 ? 0 : 255;
        e->s.origin[0] = (static_cast<float>(k % side) - static_cast<float>(side - 1) / 2) * spacing;
        e->s.origin[1] = (static_cast<float>(k / side) - static_cast<float>(side - 1) / 2) * spacing;
        e->radius = 8;
        e->inuse = 1;
        gi.LinkEntity(e);
    }
    globals.num_edicts = first_unit + num_units;
}

void G_RunFrame() {
    ++frames_run;
    const int moving = num_units * cvar_int("stub_moving") / 100;
    for (int k = 0; k < moving && k < num_units; ++k) {
        edict_t *e = edict_num(first_unit + k);
        e->s.origin[0] += 1;
        gi.LinkEntity(e);
    }
    run_script(frames_run);
}

int viewer_of(const edict_t *e) { return e->s.player == 255 ? -1 : e->s.player; }

bool G_EntityVisible(int32_t player, edict_t *e) {
    return viewer_of(e) == player || (std::fabs(e->s.origin[0]) <= 1500 && std::fabs(e->s.origin[1]) <= 1500);
}

bool G_EntityForced(int32_t player, edict_t *e) { return viewer_of(e) == player; }

bool G_HasExternalControl() { return cvar_int("stub_external") != 0; }
bool G_HoldsClock() { return cvar_int("stub_hold_clock") != 0; }
int32_t G_FramesToRun() { return cvar_int("stub_frames_to_run"); }
const char *G_ConfigstringText(const char *stored) { return stored; }

edict_t *G_ClientConnect(int32_t player) {
    if (player < 0 || player >= kMaxClients || !globals.edicts)
        return nullptr;
    edict_t *e = edict_num(player + 1);
    memcpy(clients[player].ps, &player, sizeof(player));
    e->client = &clients[player];
    e->inuse = 1;
    return e;
}

void G_ClientCommand(edict_t *e, int argc, char **argv) {
    if (argc >= 1 && strcmp(argv[0], "stub_echo") == 0) {
        write_byte(svc_print);
        std::string text;
        for (int i = 1; i < argc; ++i)
            text += (i > 1 ? " " : "") + std::string(argv[i]);
        write_string(text.c_str());
        gi.Unicast(e);
        return;
    }
    if (argc >= 1 && strcmp(argv[0], "stub_len") == 0) {
        fprintf(stderr, "stub: command argc=%d\n", argc);
        return;
    }
    std::string text;
    for (int i = 0; i < argc; ++i)
        text += (i ? " " : "") + std::string(argv[i]);
    fprintf(stderr, "stub: client command %s\n", text.c_str());
}

void G_ClientInput(edict_t *e, const client_input_t *input) {
    fprintf(stderr, "stub: input player=%d kind=%u\n", edict_player(e), input ? input->kind : 0u);
}

bool G_LoadPresentation(const char *) {
    if (cvar_is("stub_presentation", "fail"))
        return false;
    if (cvar_is("stub_presentation", "none"))
        return true;
    write_byte(2);   // svc_layout
    write_byte(12);  // the loading layer
    if (cvar_is("stub_presentation", "huge")) {
        static std::vector<uint8_t> noise;
        noise.resize(262100);
        uint32_t x = 2463534242u;
        for (uint8_t &b : noise) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        const write_block_t block{noise.data(), static_cast<uint32_t>(noise.size())};
        gi.Write(11, &block);
        return true;
    }
    uiFrame_t frame{};
    frame.number = 1;
    frame.text = "Loading";
    frame.textLength = 7;
    gi.Write(9, &frame);
    const int32_t zero = 0;
    gi.Write(2, &zero);  // end of the frame list: no field bits
    gi.Write(1, &zero);  // and frame number 0
    return true;
}

void G_ClientBegin(edict_t *e) { fprintf(stderr, "stub: begin player=%d\n", edict_player(e)); }

void G_ClientDisconnect(edict_t *e, int32_t, int32_t notified, void *) {
    fprintf(stderr, "stub: disconnect player=%d notified=%d\n", edict_player(e), notified);
    if (e) {
        e->inuse = 0;
        e->client = nullptr;
    }
}

void G_PlayerConnection(int32_t player, int32_t state, int32_t minutes) {
    fprintf(stderr, "stub: connection player=%d state=%d minutes=%d\n", player, state, minutes);
}

void G_MapStarted(const char *map, bool in_game) {
    fprintf(stderr, "stub: map started %s ingame=%d\n", map ? map : "", in_game ? 1 : 0);
}

bool G_WriteGame(const char *path) {
    if (cvar_int("stub_save_fail") != 0)
        return false;
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    const bool written = fprintf(f, "%s\nmap %s\nframes %u\n", kSaveTag, current_map.c_str(), frames_run) > 0;
    return fclose(f) == 0 && written;
}

// The save's lines after its tag; false for a file that is missing, too large or no save.
bool read_save(const char *path, std::string *map, unsigned *frames) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    std::string text(kSaveMax + 1, '\0');
    text.resize(fread(text.data(), 1, text.size(), f));
    fclose(f);
    if (text.size() > kSaveMax || text.compare(0, strlen(kSaveTag) + 1, std::string(kSaveTag) + "\n") != 0)
        return false;
    bool have_map = false, have_frames = false;
    size_t at = strlen(kSaveTag) + 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (line.compare(0, 4, "map ") == 0) {
            *map = line.substr(4);
            have_map = !map->empty();
        } else if (line.compare(0, 7, "frames ") == 0) {
            char *stop = nullptr;
            const unsigned long n = strtoul(line.c_str() + 7, &stop, 10);
            have_frames = stop != line.c_str() + 7 && *stop == '\0' && n <= 0xffffffffu;
            *frames = static_cast<unsigned>(n);
        }
        at = end + 1;
    }
    return have_map && have_frames;
}

bool G_ReadGame(const char *path, const char *name) {
    std::string map;
    unsigned frames = 0;
    if (cvar_int("stub_read_fail") != 0 || !read_save(path, &map, &frames))
        return false;
    frames_run = frames;
    fprintf(stderr, "stub: read game %s frames=%u\n", name ? name : "", frames);
    return true;
}

bool G_GetSaveMap(const char *path, char *out, int size) {
    std::string map;
    unsigned frames = 0;
    if (!out || size <= 0 || !read_save(path, &map, &frames) || map.size() >= static_cast<size_t>(size))
        return false;
    memcpy(out, map.c_str(), map.size() + 1);
    return true;
}

bool G_SaveNotice(int32_t phase, const char *name) {
    fprintf(stderr, "stub: save notice phase=%d name=%s\n", phase, name ? name : "");
    return !(phase == 0 && cvar_int("stub_refuse_save") != 0);
}
void G_CustomizeEntity(int32_t, edict_t *, entity_state_t *) {}

void put16(uint8_t *at, unsigned v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

// A game block is a 2-byte header (weather record count, flag 0x8000: a value list follows),
// the 28-byte weather records, then the value list (u16 count, 6 bytes each).
int32_t G_WriteDatagram(edict_t *, uint8_t *buffer, int32_t size) {
    const int wanted = cvar_int("stub_datagram");
    if (wanted > size)
        return wanted;  // the server reports the block as too large
    if (size < 2)
        return 0;
    if (wanted < 4) {
        put16(buffer, 0);  // an empty game block: its 2-byte header only
        return 2;
    }
    int weather = 0;
    while (weather < 256 && wanted - 4 - 28 * weather >= 0 && (wanted - 4 - 28 * weather) % 6 != 0)
        ++weather;
    if (weather == 256 || wanted - 4 - 28 * weather < 0)
        weather = 0;  // no exact fill: round down
    const int values = (wanted - 4 - 28 * weather) / 6;
    put16(buffer, 0x8000u | static_cast<unsigned>(weather));
    memset(buffer + 2, 0, static_cast<size_t>(28 * weather));
    uint8_t *at = buffer + 2 + 28 * weather;
    put16(at, static_cast<unsigned>(values));
    at += 2;
    for (int i = 0; i < values; ++i, at += 6) {
        put16(at, static_cast<unsigned>(first_unit + i));
        memset(at + 2, 0, 4);
    }
    return static_cast<int32_t>(at - buffer);
}

bool G_LoadMap(const char *map, void (*pump)()) {
    if (cvar_is("stub_loadmap", "fail") || !gi.AccessAsset(map, 2, nullptr))
        return false;
    if (pump)
        pump();
    current_map = map;
    spawn_units();
    build_map_setup();
    parse_script(gi.CvarString("stub_script", ""));
    run_script(0);
    return true;
}

void G_GetWorldBounds(float *out) {
    out[0] = 0;
    out[1] = 0;
    out[2] = 4096;
    out[3] = 4096;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) game_export_t *GetGameAPI(game_import_t *import) {
    gi = *import;
    globals = {};
    globals.Init = G_Init;
    globals.Shutdown = G_Shutdown;
    globals.RunFrame = G_RunFrame;
    globals.HasExternalControl = G_HasExternalControl;
    globals.HoldsClock = G_HoldsClock;
    globals.FramesToRun = G_FramesToRun;
    globals.ConfigstringText = G_ConfigstringText;
    globals.ClientConnect = G_ClientConnect;
    globals.ClientCommand = G_ClientCommand;
    globals.ClientInput = G_ClientInput;
    globals.LoadPresentation = G_LoadPresentation;
    globals.ClientBegin = G_ClientBegin;
    globals.ClientDisconnect = G_ClientDisconnect;
    globals.PlayerConnection = G_PlayerConnection;
    globals.CustomizeEntity = G_CustomizeEntity;
    globals.WriteDatagram = G_WriteDatagram;
    if (cvar_int("stub_visibility") != 0) {
        globals.EntityVisible = G_EntityVisible;
        globals.EntityForced = G_EntityForced;
    }
    globals.LoadMap = G_LoadMap;
    globals.MapStarted = G_MapStarted;
    globals.WriteGame = G_WriteGame;
    globals.ReadGame = G_ReadGame;
    globals.GetSaveMap = G_GetSaveMap;
    globals.SaveNotice = G_SaveNotice;
    globals.GetWorldBounds = G_GetWorldBounds;
    return &globals;
}
