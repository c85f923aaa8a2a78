// Configstrings: the server's table of named state that clients mirror, the media pools
// numbered inside it, its wire form, and the pending changes that go out with the client
// messages during a game.
#include "server/sv_local.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

constexpr uint32_t kPendingBudget = 16384;
// Bytes kept free in a client's message beyond the configstring itself.
constexpr uint32_t kPendingMargin = 32;

// Slots whose oversize line a client has had: printed once until the slot changes.
uint8_t oversize_told[MAX_CLIENTS][(MAX_CONFIGSTRINGS + 7) / 8];

// One bit per configstring: index 10 is bit 2 of byte 1 in the client's row.
bool told(int client, int index) { return oversize_told[client][index / 8] & (1u << (index % 8)); }
void tell(int client, int index) { oversize_told[client][index / 8] |= static_cast<uint8_t>(1u << (index % 8)); }
// Clears the mark for every client, as the new text may have another size and deserves its own
// line.
void forget(int index) {
    for (auto &row : oversize_told)
        row[index / 8] &= static_cast<uint8_t>(~(1u << (index % 8)));
}

// Pool index of name in [start + 1, start + max): an equal slot, else the first empty one.
int find_index(int start, int max, const char *name) {
    // Index 0 means "none", so a pool's first slot is never filled and an empty name takes no
    // room.
    if (!name || !*name)
        return 0;
    for (int i = 1; i < max; ++i) {
        const char *slot = sv.configstrings[start + i];
        // The first empty slot ends the search, so a pool must fill without gaps. If a slot in the
        // middle were emptied, a name stored after it would be added a second time.
        if (!slot[0]) {
            SV_SetConfigStringText(start + i, name);
            return i;
        }
        // Compares only as much as a slot can hold, so an overlong name finds its own cut copy.
        // Two names that differ only beyond that length share an index.
        if (strncmp(slot, name, MAX_CS_LENGTH - 1) == 0)
            return i;
    }
    fprintf(stderr, "SV_FindIndex: pool full start=%d max=%d name=%s\n", start, max, name);
    return 0;
}

uint32_t pending_budget(const client_t &cl) { return std::min(kPendingBudget, SV_ClientMessageLimit(&cl)); }

}  // namespace

void SV_SetConfigString(int index, const char *bytes, uint32_t length) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS) {
        fprintf(stderr, "configstring: bad index %u\n", static_cast<unsigned>(index));
        return;
    }
    char *slot = sv.configstrings[index];
    // Zeroing the whole slot removes the tail of a longer old text and keeps the last byte a
    // terminator. Null bytes thus clear the slot.
    memset(slot, 0, MAX_CS_LENGTH);
    if (bytes) {
        const uint32_t n = length < MAX_CS_LENGTH - 1 ? length : MAX_CS_LENGTH - 1;
        memcpy(slot, bytes, n);
    }
    // While loading the whole table reaches clients with the signon.
    sv.cs_sent[index] = sv.state == ss_loading ? 1 : 0;
    forget(index);
}

void SV_SetConfigStringText(int index, const char *text) {
    SV_SetConfigString(index, text, text ? static_cast<uint32_t>(strlen(text)) + 1 : 0);
}

// The module may replace the text on its way out while the stored one stays as it is. Size and
// writing both use this function, so that they agree.
static const char *wire_text(int index) {
    const char *stored = sv.configstrings[index];
    const char *text = ge && ge->ConfigstringText ? ge->ConfigstringText(stored) : stored;
    return text ? text : "";
}

// Adds the kind byte, two index bytes and the terminator: "abc" takes 7 bytes. The binary string
// goes out at full length with no terminator, hence 3.
uint32_t SV_ConfigStringWireSize(int index) {
    if (index == CS_BINARY)
        return MAX_CS_LENGTH + 3;
    return static_cast<uint32_t>(strlen(wire_text(index))) + 4;
}

// Leaves cs_sent alone, since the pending queue may set it only after all clients are handled;
// SV_WriteConfigString sets it at once.
void SV_AppendConfigString(sizebuf_t *msg, int index) {
    MSG_Message scope(msg);
    MSG_WriteByte(msg, svc_configstring);
    MSG_WriteShort(msg, index);
    if (index == CS_BINARY)
        MSG_Write(msg, sv.configstrings[index], MAX_CS_LENGTH);
    else
        MSG_WriteString(msg, wire_text(index));
}

void SV_WriteConfigString(sizebuf_t *msg, int index) {
    SV_AppendConfigString(msg, index);
    sv.cs_sent[index] = 1;
}

// Appends each unsent string to the reliable data of every connected client. It counts as sent
// only when no client was skipped; otherwise a later call tries again.
void SV_QueuePendingConfigStrings() {
    for (int index = 0; index < MAX_CONFIGSTRINGS && sv.state == ss_game; ++index) {
        // Empty slots are passed over, so clearing a string sends nothing from here.
        if (!sv.configstrings[index][0] || sv.cs_sent[index])
            continue;
        const uint32_t wire = SV_ConfigStringWireSize(index);
        bool skipped = false;
        for (uint32_t c = 0; c < svs.num_clients; ++c) {
            client_t &cl = svs.clients[c];
            if (cl.state != cs_connected && cl.state != cs_spawned)
                continue;
            sizebuf_t *reliable = Netchan_Reliable(&cl.netchan);
            const uint32_t budget = pending_budget(cl);
            // Too large even for an empty message: a string of 100 wire bytes needs a budget of
            // 132. Flushing would not help, so the client is skipped.
            if (budget < wire + kPendingMargin) {
                if (!told(static_cast<int>(c), index)) {
                    fprintf(stderr, "SV_QueueConfigString: configstring %u exceeds message limit\n",
                            static_cast<unsigned>(index));
                    tell(static_cast<int>(c), index);
                }
                skipped = true;
                continue;
            }
            // Flushes to make room. With a budget of 16384 and 15900 bytes queued, a string of 500
            // needs 16432 and forces a transmit first.
            if (reliable->cursize && budget < wire + reliable->cursize + kPendingMargin) {
                Netchan_Transmit(NS_SERVER, &cl.netchan);
                if (cl.netchan.reliable_length || reliable->cursize) {
                    skipped = true;  // its reliable data waits for an acknowledgement
                    continue;
                }
            }
            SV_AppendConfigString(reliable, index);
        }
        if (!skipped)
            sv.cs_sent[index] = 1;
    }
}

// The marks belong to slot numbers, not to players, so they outlast a client until they are
// cleared here or the string changes.
void SV_ResetConfigStringNotices() { memset(oversize_told, 0, sizeof(oversize_told)); }

// Brings the spellings of a model to one name before the lookup: "a\foo", "a\foo.mdl" and
// "a\foo.mdx" share an index.
int SV_ModelIndex(const char *name) {
    if (!name || !*name)
        return 0;
    char model[MAX_CS_LENGTH];
    snprintf(model, sizeof(model), "%s", name);
    // The extension is sought after the last separator of either kind, so the dot in "a.b\foo" is
    // not taken for one.
    const char *base = model;
    if (const char *b = strrchr(base, '\\'))
        base = b + 1;
    if (const char *f = strrchr(base, '/'))
        base = f + 1;
    char *dot = const_cast<char *>(strrchr(base, '.'));
    if (!dot) {
        // The suffix is added only when it fits with its terminator; a longer name is looked up
        // without it.
        if (strlen(model) + 4 <= MAX_CS_LENGTH - 1)
            strcat(model, ".mdx");
    } else if (strcasecmp(dot, ".mdl") == 0) {
        memcpy(dot, ".mdx", 4);
    }
    return find_index(CS_MODELS, 512, model);
}

int SV_ImageIndex(const char *name) { return find_index(CS_IMAGES, 2048, name); }

int SV_FontIndex(const char *name, int size) {
    if (!name || !*name)
        return 0;
    char font[MAX_CS_LENGTH];
    // The size is part of the key, so one font in two sizes takes two indexes.
    snprintf(font, sizeof(font), "%s,%d", name, size);
    return find_index(CS_FONTS, 256, font);
}

// Name and alias together identify a sound, so one file under two aliases gets two indexes. The
// alias is kept beside the configstring and is not part of its text.
int SV_SoundIndexAlias(const char *name, const char *alias) {
    if (!name || !*name)
        return 0;
    if (!alias)
        alias = "";
    // Refused rather than cut: a cut alias would never equal the full one below, and each call
    // would fill another slot.
    if (strlen(alias) > MAX_CS_LENGTH - 1) {
        fprintf(stderr, "SV_SoundIndexAlias: alias too long: %s\n", alias);
        return 0;
    }
    for (int i = 1; i < MAX_SOUNDS; ++i) {
        const char *slot = sv.configstrings[CS_SOUNDS + i];
        if (!slot[0]) {
            snprintf(sv.sound_aliases[i], MAX_CS_LENGTH, "%s", alias);
            SV_SetConfigStringText(CS_SOUNDS + i, name);
            return i;
        }
        if (strncmp(slot, name, MAX_CS_LENGTH - 1) == 0 && strcmp(sv.sound_aliases[i], alias) == 0)
            return i;
    }
    fprintf(stderr, "SV_SoundIndexAlias: pool full for %s (%s)\n", name, alias);
    return 0;
}

int SV_SoundIndex(const char *name) { return SV_SoundIndexAlias(name, nullptr); }
