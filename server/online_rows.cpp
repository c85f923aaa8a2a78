// Listed Internet games: the lobby attributes a game travels as, one row built from a search
// result, and the sample rooms of "online_fixture" for interface tests.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/cmd.h"
#include "server/online_state.h"

// Turns lobby search results into rows of the game list. The table ties each attribute key to a
// field of online_game_t by offset and size; Online_BuildRow walks it, fetches each value from the
// lobby details and has Online_SetAttribute check and store it. Listed rows sit in online.games,
// and the fixture command gives back their lobby handles through Online_ReleaseRows before it
// writes its own rows there.
const online_attribute_t online_attributes[ONLINE_ATTRIBUTES] = {
    {"name", ONLINE_ATTRIBUTE_TEXT, offsetof(online_game_t, name), 80, true},
    {"map", ONLINE_ATTRIBUTE_TEXT, offsetof(online_game_t, map), 80, true},
    {"crc", ONLINE_ATTRIBUTE_INTEGER, offsetof(online_game_t, crc), 4, true},
    {"speed", ONLINE_ATTRIBUTE_INTEGER, offsetof(online_game_t, speed), 4, true},
    {"slots", ONLINE_ATTRIBUTE_INTEGER, offsetof(online_game_t, slots), 4, true},
    {"players", ONLINE_ATTRIBUTE_INTEGER, offsetof(online_game_t, players), 4, true},
    {"host", ONLINE_ATTRIBUTE_TEXT, offsetof(online_game_t, host), 32, false},
    {"created", ONLINE_ATTRIBUTE_INTEGER, offsetof(online_game_t, created), 4, false},
};

// Fields are told apart by offset, since the kind says only integer. A crc of 0xF0000000 is
// therefore accepted, while speed or slots refuse anything above 0x7FFFFFFF.
bool Online_AttributeUnsigned(const online_attribute_t &a) {
    return a.offset == offsetof(online_game_t, crc) || a.offset == offsetof(online_game_t, created);
}

bool Online_SetAttribute(online_game_t *row, const online_attribute_t *a, const char *text, int64_t number) {
    // The writes below go through a raw offset, so the whole field must lie inside the row.
    if (!row || !a || a->offset + a->size > sizeof(online_game_t))
        return false;
    char *field = reinterpret_cast<char *>(row) + a->offset;
    if (a->kind == ONLINE_ATTRIBUTE_TEXT) {
        if (!text)
            return false;
        const size_t length = strlen(text);
        // The NUL needs a byte too: an 80-byte field takes at most 79. Longer text is refused
        // rather than cut, and the field keeps its old value.
        if (length >= a->size)
            return false;
        memset(field, 0, a->size);
        // The cast matters where char is signed: bytes from 128 up would count as negative and
        // turn into spaces, which would break UTF-8 names.
        for (size_t i = 0; i < length; ++i)
            field[i] = static_cast<unsigned char>(text[i]) < 32 ? ' ' : text[i];
        return true;
    }
    // Text given for an integer field is a type mismatch, so integer callers pass null.
    if (text || a->kind != ONLINE_ATTRIBUTE_INTEGER || a->size != 4 || number < 0)
        return false;
    if (Online_AttributeUnsigned(*a)) {
        if (number > 0xFFFFFFFFll)
            return false;
        const uint32_t v = static_cast<uint32_t>(number);
        memcpy(field, &v, sizeof(v));
    } else {
        if (number > 0x7FFFFFFFll)
            return false;
        const int32_t v = static_cast<int32_t>(number);
        memcpy(field, &v, sizeof(v));
    }
    return true;
}

// The details handle stays with the caller. After false the row may be partly filled and must not
// be listed.
bool Online_BuildRow(sdk_lobby_details *details, const sdk_lobby_info_t *info, const char *bucket,
                     bool include_full, online_game_t *row) {
    auto ignored = [] {
        fprintf(stderr, "EOS ignored incompatible or malformed lobby\n");
        return false;
    };
    if (strcmp(info->bucket, bucket) != 0 || (!info->available_slots && !include_full) ||
        info->permission != SDK_PERMISSION_PUBLIC_ADVERTISED)
        return ignored();
    memset(row, 0, sizeof(*row));
    snprintf(row->id, sizeof(row->id), "eos:%s", info->owner.id);
    for (const online_attribute_t &a : online_attributes) {
        sdk_attribute_t value{};
        const int32_t r = OnlineSdk_DetailsCopyAttribute(details, a.key, &value);
        bool ok = false;
        // A missing optional attribute leaves its field at the zeros written above; a missing
        // required one drops the lobby.
        if (r != SDK_SUCCESS) {
            if (!a.required)
                continue;
            fprintf(stderr, "EOS lobby missing attribute '%s': %s\n", a.key, OnlineSdk_ResultToString(r));
        } else {
            // Online_SetAttribute measures the text with strlen, so a terminator is forced first.
            value.text[sizeof(value.text) - 1] = '\0';
            if (value.type == SDK_ATTRIBUTE_STRING)
                ok = Online_SetAttribute(row, &a, value.text, 0);
            else if (value.type == SDK_ATTRIBUTE_INT64)
                ok = Online_SetAttribute(row, &a, nullptr, value.number);
            // Also reached for a value of neither type. A bad host or created is logged, but the
            // row survives with that field still zero.
            if (!ok)
                fprintf(stderr, "EOS invalid lobby attribute '%s'\n", a.key);
        }
        if (!ok && a.required)
            return ignored();
    }
    // Clamped because 0x80000000 members would become negative in the signed field.
    row->max_players = info->max_members > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(info->max_members);
    // Has to follow the loop, which fills both map and crc.
    row->map_state = Online_MapState(row->map, row->crc);
    return true;
}

// Clearing each handle as it is released means a second call cannot release it again.
void Online_ReleaseRows() {
    for (uint32_t i = 0; i < online.num_games; ++i) {
        if (online.games[i].details)
            OnlineSdk_DetailsRelease(online.games[i].details);
        online.games[i].details = nullptr;
    }
    online.num_games = 0;
}

namespace {
// Rooms over the test maps that show every map state: the same map, another version of it,
// one missing under a download path, one that no download can bring.
struct fixture_room_t {
    const char *title, *map, *host;
    int32_t players, max_players, speed;
    uint32_t age_minutes;
    bool same_map;
    int32_t unused;
};
constexpr fixture_room_t kFixtureRooms[] = {
    {"Dawn Skirmish", "Maps\\Test\\t.vrx", "Aldric", 1, 2, 2, 3, true, 0},
    {"Old Rivals", "Maps\\Test\\t.vrx", "Brenna", 2, 4, 1, 12, false, 0},
    {"Quiet Valley", "Maps\\Test\\u.vrx", "Corwin", 1, 4, 2, 1, true, 0},
    {"Patched Valley", "Maps\\Test\\u.vrx", "Dagny", 3, 6, 2, 45, false, 0},
    {"Fresh Download", "Maps\\Download\\Fixture Hills.vrx", "Eamon", 1, 2, 0, 7, true, 0},
    {"Far Frontier", "Maps\\Download\\Far Frontier.vrm", "Fenna", 4, 8, 2, 90, false, 0},
    {"Private Build", "Private\\Unlisted.vrx", "Garrick", 2, 2, 2, 30, true, 0},
    {"Lost Archive", "Custom\\Lost Archive.vrm", "Hild", 5, 12, 1, 240, false, 0},
};

void Online_Fixture_f() {
    Online_ReleaseRows();
    online.signed_in = 1;
    online.begun = 1;
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    uint32_t n = 0;
    for (const fixture_room_t &room : kFixtureRooms) {
        online_game_t &g = online.games[n].game;
        g = {};
        snprintf(g.id, sizeof(g.id), "eos:fixture%u", n);
        snprintf(g.name, sizeof(g.name), "%s", room.title);
        snprintf(g.map, sizeof(g.map), "%s", room.map);
        snprintf(g.host, sizeof(g.host), "%s", room.host);
        g.players = room.players;
        g.max_players = room.max_players;
        g.speed = room.speed;
        g.slots = room.max_players;
        // An age of 3 minutes gives now - 200 seconds; the extra 20 keep the age in whole minutes
        // at 3 for another 40 seconds.
        g.created = now - 60 * room.age_minutes - 20;
        uint32_t crc = 0;
        Online_MapCrc(g.map, &crc);
        // Flipping the lowest bit guarantees a checksum that differs from the local one.
        g.crc = room.same_map ? crc : crc ^ 1u;
        g.map_state = Online_MapState(g.map, g.crc);
        ++n;
    }
    online.num_games = n;
    online.results_fresh = 1;
    Online_SetStatus("%u Internet games found.", n);
}
}  // namespace

void Online_RegisterFixtureCommand() { Cmd_AddCommand("online_fixture", Online_Fixture_f); }
