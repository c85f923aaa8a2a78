// Readers of the message kinds the game module writes itself (cursor, selection, print, vitals,
// the obsolete kinds) and of the server-written mirror and lobby kinds.
#include "client/cl_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_services.h"
#include "common/common.h"
#include "common/msg.h"
#include "common/msg_delta.h"
#include "common/lobby.h"

namespace {

// Decodes message payloads from a sizebuf_t and files the results in cl, or hands them to the
// console and the menu. Every MSG_Read call moves the read position, so the fields must be read in
// the order they were written, including those whose values go unused. Refused payloads end in two
// ways: the selection reader skips to the end of the buffer, while the vitals reader rewinds to
// where it began, and both then return false with the stored state untouched.
constexpr int kMaxVitals = 32;

void DropRest(sizebuf_t *msg) { msg->readcount = msg->cursize; }

void SkipString(sizebuf_t *msg) { (void)MSG_ReadStringRef(msg); }

// A string of at most size - 1 characters; the rest up to its NUL is read past.
void ReadCut(sizebuf_t *msg, char *out, size_t size) {
    const char *text = MSG_ReadStringRef(msg);
    const size_t length = strnlen(text, size - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

// The parameter is unsigned, so a negative number cast by the caller turns huge and also ends up
// as "unknown" instead of indexing before the table.
const char *SlotType(uint32_t type) {
    static const char *const kTypes[] = {"open", "human", "computer", "closed"};
    return type < 4 ? kTypes[type] : "unknown";
}

const char *SlotRace(uint32_t race) {
    static const char *const kRaces[] = {"none", "human", "orc", "undead", "nightelf"};
    return race < 5 ? kRaces[race] : "unknown";
}

uint32_t Capped(int value) { return value > LOBBY_MAX_SLOTS ? LOBBY_MAX_SLOTS : static_cast<uint32_t>(value); }

}  // namespace

void CL_ParseCursor(sizebuf_t *msg) {
    uint32_t mask = 0;
    MSG_ReadEntityBits(msg, &mask);
    // The delta is applied to a zeroed state, not to the previous cursor, so a field the message
    // leaves out becomes 0.
    entity_state_t state{};
    MSG_ReadDeltaEntity(msg, &state, 0, mask);
    // cl.cursor_entity is a heap copy owned here. It is freed and nulled first, so that both the
    // early return and a failed malloc leave a null pointer and not a stale one.
    free(cl.cursor_entity);
    cl.cursor_entity = nullptr;
    // Model 0 means no cursor entity: the old one is gone and none replaces it.
    if (state.model == 0)
        return;
    cl.cursor_entity = static_cast<entity_state_t *>(malloc(sizeof(entity_state_t)));
    if (cl.cursor_entity)
        *cl.cursor_entity = state;
}

void CL_ParseCursorSplat(sizebuf_t *msg) {
    const int image = MSG_ReadShort(msg);
    // Measured before the float is read, because that read moves the position this check depends
    // on.
    const bool has_size = CL_Remaining(msg) >= 4;
    const float size = MSG_ReadFloat(msg);
    // Written as size > 0 so that a NaN fails as well. A refused message clears the previous
    // splat; it does not keep it.
    if (image >= 1 && image < MAX_IMAGES && has_size && size > 0) {
        cl.cursor_splat_image = static_cast<int16_t>(image);
        cl.cursor_splat_size = size;
    } else {
        cl.cursor_splat_image = 0;
        cl.cursor_splat_size = 0;
    }
}

bool CL_ParseSelection(sizebuf_t *msg) {
    // An empty payload is valid and deselects everything, just as a count byte of 0 does.
    if (CL_Remaining(msg) == 0) {
        cl.selection_count = 0;
        return true;
    }
    const uint32_t n = static_cast<uint32_t>(MSG_ReadByte(msg));
    // Four bytes per entity number. The count comes from one byte, so the product is at most 1020
    // and cannot overflow.
    if (CL_Remaining(msg) < 4 * n) {
        fprintf(stderr, "CL: invalid set_selection payload (%u bytes)\n", CL_Remaining(msg));
        DropRest(msg);
        return false;
    }
    // Must come before the loop, which writes to cl.selection with no check of its own against the
    // array's size.
    if (n > MAX_SELECTION) {
        fprintf(stderr, "CL: oversized set_selection payload (%u entities)\n", n);
        DropRest(msg);
        return false;
    }
    uint32_t count = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t number = MSG_ReadLong(msg);
        // Numbers out of range are dropped and the rest close up: 5, 0, 9 is stored as 5, 9 with a
        // count of 2.
        if (number >= 1 && number < MAX_EDICTS)
            cl.selection[count++] = number;
    }
    cl.selection_count = count;
    return true;
}

void CL_ParseConsolePrint(sizebuf_t *msg) {
    char text[1024];
    ReadCut(msg, text, sizeof(text));
    // The text is passed as an argument to "%s", so a percent sign in it prints as it is.
    if (text[0])
        CON_printf("%s", text);
}

// Works in two passes: all records are read and checked in a local array, then written to
// cl.entity_vitals. A bad record at the end therefore cannot leave half a packet applied.
bool CL_ParseUIEntityStats(sizebuf_t *msg) {
    const uint32_t start = msg->readcount;
    bool ok = CL_Remaining(msg) >= 2;
    const int reset = MSG_ReadByte(msg);
    const int n = MSG_ReadByte(msg);
    // A record takes 5 bytes, two for the entity and one each for life, mana and flag, so 3
    // records need 15. The limit on n also keeps the loop inside records.
    ok = ok && reset <= 1 && n <= kMaxVitals && CL_Remaining(msg) >= static_cast<uint32_t>(5 * n);
    struct record_t {
        uint32_t entity;
        uint8_t life, mana, flag;
    } records[kMaxVitals];
    for (int i = 0; ok && i < n; ++i) {
        // The cast to uint16_t keeps entity numbers above 32767 from coming out negative.
        records[i].entity = static_cast<uint16_t>(MSG_ReadShort(msg));
        records[i].life = static_cast<uint8_t>(MSG_ReadByte(msg));
        records[i].mana = static_cast<uint8_t>(MSG_ReadByte(msg));
        records[i].flag = static_cast<uint8_t>(MSG_ReadByte(msg));
        ok = records[i].entity >= 1 && records[i].entity < MAX_EDICTS && records[i].flag <= 1;
    }
    if (!ok) {
        fprintf(stderr, "CL_ParseUIEntityStats: malformed HUD vital packet\n");
        msg->readcount = start;
        return false;
    }
    // Runs after validation, so a malformed packet cannot wipe the table. Without a reset,
    // entities the packet does not name keep their old vitals.
    if (reset == 1)
        memset(cl.entity_vitals, 0, sizeof(cl.entity_vitals));
    // If an entity appears twice, its later record wins. The trailing 1 tells a written entry from
    // one zeroed by the reset, even when life and mana are 0.
    for (int i = 0; i < n; ++i)
        cl.entity_vitals[records[i].entity] = {records[i].life, records[i].mana, records[i].flag, 1};
    return true;
}

// Stores nothing; the nested loops exist to move the read position past the packet. A unit holds
// three counted groups with entries of different shapes.
void CL_ParseUnitUI(sizebuf_t *msg) {
    const int n = MSG_ReadByte(msg);
    if (n == 0)
        return;
    fprintf(stderr, "CL_ParseUnitUI: obsolete HUD packet; server must author svc_layout\n");
    // The loops also stop when the buffer runs out, so a count larger than the payload does not
    // keep them going.
    for (int i = 0; i < n && CL_Remaining(msg); ++i) {
        MSG_ReadShort(msg);
        for (int a = MSG_ReadByte(msg); a > 0 && CL_Remaining(msg); --a) {
            for (int s = 0; s < 4; ++s)
                SkipString(msg);
            MSG_ReadByte(msg);
        }
        for (int b = MSG_ReadByte(msg); b > 0 && CL_Remaining(msg); --b) {
            for (int s = 0; s < 3; ++s)
                SkipString(msg);
            MSG_ReadByte(msg);
        }
        for (int c = MSG_ReadByte(msg); c > 0 && CL_Remaining(msg); --c) {
            SkipString(msg);
            MSG_ReadShort(msg);
        }
    }
}

void CL_ParseMenuWindow(sizebuf_t *msg) {
    char name[64];
    ReadCut(msg, name, sizeof(name));
    const int value = MSG_ReadByte(msg);
    char printable[64];
    CL_PrintableText(name, printable, sizeof(printable));
    fprintf(stderr, "CL_ParseUIWindow: obsolete menu window %s (%d); use svc_window\n", printable, value);
}

// "begin" is swallowed and "precache" just raises a flag in cl; other text goes out as a string
// command, cut to 255 characters.
void CL_MirrorMessage(sizebuf_t *msg) {
    char text[256];
    ReadCut(msg, text, sizeof(text));
    if (strcmp(text, "begin") == 0)
        return;
    if (strcmp(text, "precache") == 0) {
        cl.precache = 1;
        return;
    }
    CL_WriteStringCommand(text);
}

void CL_ParseLobbySetup(sizebuf_t *msg) {
    lobby_t lobby{};
    lobby.active = 1;
    ReadCut(msg, lobby.map, sizeof(lobby.map));
    ReadCut(msg, lobby.title, sizeof(lobby.title));
    lobby.speed = static_cast<uint32_t>(MSG_ReadByte(msg));
    lobby.slot_count = Capped(MSG_ReadByte(msg));
    lobby.local_slot = Capped(MSG_ReadByte(msg));
    lobby.version = static_cast<uint32_t>(MSG_ReadLong(msg));
    for (uint32_t i = 0; i < lobby.slot_count; ++i) {
        lobby_slot_t &s = lobby.slots[i];
        s.visible = MSG_ReadByte(msg) != 0;
        s.occupied = MSG_ReadByte(msg) != 0;
        s.client = static_cast<int32_t>(Capped(MSG_ReadByte(msg)));
        s.map_player = static_cast<int32_t>(Capped(MSG_ReadByte(msg)));
        s.type = MSG_ReadByte(msg);
        s.race = MSG_ReadByte(msg);
        s.team = MSG_ReadByte(msg);
        s.color = MSG_ReadByte(msg);
        s.difficulty = MSG_ReadByte(msg);
        s.handicap = MSG_ReadByte(msg);
        ReadCut(msg, s.name, sizeof(s.name));
    }
    char map[256], title[80];
    CL_PrintableText(lobby.map, map, sizeof(map));
    CL_PrintableText(lobby.title, title, sizeof(title));
    fprintf(stderr, "CL_ParseLobbySetup: map=\"%s\" name=\"%s\" speed=%u slots=%u local_slot=%u revision=%u\n", map,
            title, lobby.speed, lobby.slot_count, lobby.local_slot, lobby.version);
    for (uint32_t i = 0; i < lobby.slot_count; ++i) {
        const lobby_slot_t &s = lobby.slots[i];
        // Hidden slots are left out of the log but stay in the lobby passed to the menu.
        if (!s.visible)
            continue;
        char name[80];
        CL_PrintableText(s.name, name, sizeof(name));
        fprintf(stderr,
                "  client lobby slot %u%s: occupied=%d client=%u map_player=%u type=%s race=%s team=%u color=%u "
                "difficulty=%u handicap=%u name=\"%s\"\n",
                i, i == lobby.local_slot ? " local" : "", s.occupied ? 1 : 0, static_cast<unsigned>(s.client),
                static_cast<unsigned>(s.map_player), SlotType(static_cast<uint32_t>(s.type)),
                SlotRace(static_cast<uint32_t>(s.race)), static_cast<unsigned>(s.team), static_cast<unsigned>(s.color),
                static_cast<unsigned>(s.difficulty), static_cast<unsigned>(s.handicap), name);
    }
    // Without a map name the setup is logged and goes no further: no transfer starts and the menu
    // is not called.
    if (!lobby.map[0])
        return;
    CL_MapTransferLobby(lobby.map);
    // The transfer above starts in either case; the menu is told only outside an active game and
    // while client_ui_state is not 1. It gets a pointer to a local, valid just for the call.
    if (cls.state != ca_active && cl.frame.ps.client_ui_state != 1 && menu.M_LobbySetup)
        menu.M_LobbySetup(&lobby);
}

void CL_ParseLobbyChat(sizebuf_t *msg) {
    const bool own = MSG_ReadByte(msg) != 0;
    char line[512];
    ReadCut(msg, line, sizeof(line));
    if (!line[0])
        return;
    // Control bytes, tabs and line breaks included, become spaces, so the length stays the same.
    // The unsigned cast keeps bytes from 128 up, as in UTF-8 text, from counting as below 32 where
    // char is signed.
    for (char *p = line; *p; ++p)
        if (static_cast<unsigned char>(*p) < 32 || *p == 127)
            *p = ' ';
    if (menu.M_LobbyChat)
        menu.M_LobbyChat(line, own);
}
