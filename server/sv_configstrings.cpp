// Configstrings: the server's table of named state that clients mirror, its wire form, and
// the pending changes that go out with the client messages during a game.
#include "server/sv_local.h"

#include <cstdio>
#include <cstring>

void SV_SetConfigString(int index, const char *bytes, uint32_t length) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS) {
        fprintf(stderr, "configstring: bad index %u\n", static_cast<unsigned>(index));
        return;
    }
    char *slot = sv.configstrings[index];
    memset(slot, 0, MAX_CS_LENGTH);
    if (bytes) {
        const uint32_t n = length < MAX_CS_LENGTH - 1 ? length : MAX_CS_LENGTH - 1;
        memcpy(slot, bytes, n);
    }
    // While loading the whole table reaches clients with the signon.
    sv.cs_sent[index] = sv.state == ss_loading ? 1 : 0;
}

void SV_SetConfigStringText(int index, const char *text) {
    SV_SetConfigString(index, text, text ? static_cast<uint32_t>(strlen(text)) + 1 : 0);
}

static const char *wire_text(int index) {
    const char *stored = sv.configstrings[index];
    const char *text = ge && ge->ConfigstringText ? ge->ConfigstringText(stored) : stored;
    return text ? text : "";
}

uint32_t SV_ConfigStringWireSize(int index) {
    if (index == CS_BINARY)
        return MAX_CS_LENGTH + 3;
    return static_cast<uint32_t>(strlen(wire_text(index))) + 4;
}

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

void SV_QueuePendingConfigStrings() {}
