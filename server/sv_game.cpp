// The game module's binding and the engine functions handed to it: message writing into the
// multicast buffer, multicast and unicast, configstrings, errors and the game clock.
#include "server/server.h"
#include "server/sv_local.h"

#include "common/com_maps.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files.h"
#include "common/fs_save.h"
#include "common/fs_storage.h"
#include "common/msg_delta.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The base every written interface frame is a delta from.
uiFrame_t ui_base_frame() {
    uiFrame_t base{};
    base.tex.coord = 0xFF00FF00u;
    return base;
}

// Appends one interface record to the multicast buffer: the delta, a length byte, then the
// payload. Returns the bytes added, or 0 when the scope reports that the record does not fit.
int32_t write_ui_frame(const uiFrame_t *frame, bool window) {
    sizebuf_t *msg = &sv.multicast;
    const uint32_t before = msg->cursize;
    MSG_Message scope(msg);
    const uiFrame_t base = ui_base_frame();
    if (window)
        MSG_WriteDeltaUIWindowFrame(msg, &base, frame, 1);
    else
        MSG_WriteDeltaUIFrame(msg, &base, frame, 1);
    // The length travels in a single byte, so a payload of 300 bytes is cut to 255. A null payload
    // counts as 0 whatever payloadSize says.
    const uint32_t size = frame->payload ? std::min<uint32_t>(frame->payloadSize, 255) : 0;
    MSG_WriteByte(msg, static_cast<int>(size));
    if (size)
        MSG_Write(msg, frame->payload, size);
    return scope.Fits() ? static_cast<int32_t>(msg->cursize - before) : 0;
}

// Field bytes of a layout record's fixed-size fields; false for a mask the table does not know.
bool fixed_field_bytes(uint32_t mask, uint32_t *bytes) {
    *bytes = 0;
    for (int i = 0; i < 32; ++i) {
        if (!(mask & (1u << i)))
            continue;
        if (i >= UI_FRAME_FIELDS)
            return false;
        // Fields without a positive fixed size add nothing, so the sum is the least the record can
        // occupy, not its exact length.
        const int size = MSG_FieldWireSize(uiFrameFields[i].type, false);
        if (size > 0)
            *bytes += static_cast<uint32_t>(size);
    }
    return true;
}

// The sv_debug_layout line for a layout message in the multicast buffer.
void debug_layout(const sizebuf_t &buffer) {
    // Only the buffer's descriptor is copied: reading advances the copy's cursor and leaves the
    // real message as it was. Reading starts at 1 to step over the svc_layout byte that PF_Unicast
    // has checked.
    sizebuf_t msg = buffer;
    msg.readcount = 1;
    const int layer = MSG_ReadByte(&msg);
    unsigned frames = 0, textured = 0, stats = 0;
    while (msg.cursize - msg.readcount >= 6) {
        uint32_t mask = 0;
        const int number = MSG_ReadEntityBits(&msg, &mask);
        if (mask == 0 && number == 0)
            break;
        uint32_t fixed = 0;
        // The size is checked before the fields are read, so a truncated record or an unknown mask
        // bit ends the count early instead of running past the data.
        if (!fixed_field_bytes(mask, &fixed) || fixed > msg.cursize - msg.readcount)
            break;
        // The writer's base differs from this zero frame only in tex.coord, which the counts below
        // do not use.
        uiFrame_t frame{};
        MSG_ReadDeltaUIFrame(&msg, &frame, number, mask);
        if (msg.readcount >= msg.cursize)
            break;
        const uint32_t payload = static_cast<uint32_t>(MSG_ReadByte(&msg));
        if (payload > msg.cursize - msg.readcount)
            break;
        msg.readcount += payload;
        ++frames;
        textured += frame.tex.index != 0;
        stats += frame.stat != 0;
    }
    fprintf(stderr, "SV layout: layer=%u bytes=%u frames=%u textured=%u stats=%u\n", static_cast<unsigned>(layer),
            buffer.cursize, frames, textured, stats);
}

}  // namespace

// Returns the index for the named asset, or 0 for a null record, an unknown kind or a sound
// without a name.
int32_t PF_RegisterMedia(const media_record_t *record) {
    if (!record)
        return 0;
    switch (record->kind) {
    case MEDIA_MODEL:
        return SV_ModelIndex(record->name);
    case MEDIA_IMAGE:
        return SV_ImageIndex(record->name);
    case MEDIA_SOUND:
        return record->name && *record->name ? SV_SoundIndexAlias(record->name, record->alias) : 0;
    case MEDIA_FONT:
        return SV_FontIndex(record->name, record->size);
    default:
        return 0;
    }
}

// Sends what PF_Write has gathered to one client. Each way out clears the multicast buffer;
// otherwise the next message would start with this one's bytes.
void PF_Unicast(edict_t *edict) {
    if (!edict) {
        SZ_Clear(&sv.multicast);
        return;
    }
    client_t *to = SV_ClientForEdictRecipient(edict);
    if (!to) {
        fprintf(stderr, "PF_Unicast: recipient unavailable payload=%u\n", sv.multicast.cursize);
        SZ_Clear(&sv.multicast);
        return;
    }
    if (Cvar_Integer("sv_debug_layout", 0) != 0 && sv.multicast.cursize > 0 && sv.multicast.data[0] == svc_layout)
        debug_layout(sv.multicast);
    // Comes before the payload is appended, so that any string it puts on this channel arrives
    // ahead of a payload that may refer to it.
    SV_QueuePendingConfigStrings();
    MSG_Write(&to->netchan.message, sv.multicast.data, sv.multicast.cursize);
    SZ_Clear(&sv.multicast);
    // Transmitted at once, whereas PF_Multicast only appends to the clients' messages and leaves
    // sending to a later transmit.
    Netchan_Transmit(NS_SERVER, &to->netchan);
}

void PF_Confignstring(int32_t index, const char *bytes, uint32_t length) { SV_SetConfigString(index, bytes, length); }

void SV_WritePayload(sizebuf_t *message, int kind, const sizebuf_t *buffer) {
    if (!message || !buffer)
        return;
    MSG_Message scope(message);
    MSG_WriteByte(message, kind);
    MSG_Write(message, buffer->data, buffer->cursize);
}

// Only prints: control returns to the game, which must stop by itself if it cannot go on. Text
// beyond 1023 characters is cut.
void PF_error(const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    fprintf(stderr, "Game Error: %s\n", text);
}

// Appends one value to the multicast buffer, where it stays until PF_Multicast or PF_Unicast sends
// it. Kind decides how value is read. Only kinds 9 and 10 return a byte count; for the others 0 is
// the normal result, not a failure.
int32_t PF_Write(int32_t kind, const void *value) {
    sizebuf_t *msg = &sv.multicast;
    if (!value) {
        // A null string still writes an empty one, so the reader finds the field it expects. For
        // other kinds null writes nothing.
        if (kind == 4)
            MSG_WriteString(msg, "");
        return 0;
    }
    int32_t i;
    float f;
    switch (kind) {
    case 0:
        // Copied with memcpy because value may point at an address not aligned for the type.
        memcpy(&i, value, sizeof(i));
        MSG_WriteByte(msg, i & 0xff);
        break;
    case 1:
        memcpy(&i, value, sizeof(i));
        MSG_WriteShort(msg, i & 0xffff);
        break;
    case 2:
        memcpy(&i, value, sizeof(i));
        MSG_WriteLong(msg, i);
        break;
    case 3:
        memcpy(&f, value, sizeof(f));
        MSG_WriteFloat(msg, f);
        break;
    case 4:
        MSG_WriteString(msg, static_cast<const char *>(value));
        break;
    case 5:
        MSG_WritePos(msg, static_cast<const float *>(value));
        break;
    case 6: {
        MSG_Message scope(msg);
        float v[3];
        memcpy(v, value, sizeof(v));
        for (float x : v)
            MSG_WriteFloat(msg, x);
        break;
    }
    case 7:
        memcpy(&f, value, sizeof(f));
        // Turns radians into 256 steps per circle: pi / 2 becomes 64, and a full turn of 256 wraps
        // to 0 through the mask.
        MSG_WriteByte(msg, MSG_FloatToLong(static_cast<double>(f) * 256.0 / (2.0 * M_PI)) & 0xff);
        break;
    case 8: {
        // The record is a forced delta from an all-zero state, so it does not depend on the
        // baselines and is written even for an all-zero entity.
        const entity_state_t zero{};
        MSG_WriteDeltaEntity(msg, &zero, static_cast<const entity_state_t *>(value), true);
        break;
    }
    case 9:
        return write_ui_frame(static_cast<const uiFrame_t *>(value), false);
    case 10:
        return write_ui_frame(static_cast<const uiFrame_t *>(value), true);
    case 11: {
        const write_block_t *block = static_cast<const write_block_t *>(value);
        if (block->data && block->length)
            MSG_Write(msg, block->data, block->length);
        break;
    }
    default:
        break;
    }
    return 0;
}

void PF_Multicast() {
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        if (cl.state == cs_connected || cl.state == cs_spawned)
            MSG_Write(&cl.netchan.message, sv.multicast.data, sv.multicast.cursize);
    }
    SZ_Clear(&sv.multicast);
    // Resets the overflow mark too, so that one oversized message does not spoil the next.
    sv.multicast.overflowed = 0;
}

void PF_Configstring(int32_t index, const char *text) { SV_SetConfigStringText(index, text ? text : ""); }

// The result is the server's own string, not a copy, so it can change when the configstring is set
// again. An index out of range gives an empty string, never null.
const char *PF_GetConfigstring(int32_t index) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        return "";
    return sv.configstrings[index];
}

uint32_t SV_GetTime() { return sv.time; }

void SV_SetGameTime(uint32_t ms) { sv.time = ms; }

void SV_SetPaused(int32_t paused) {
    // The fields changed below belong to the state that server frames use, so a frame still
    // running on the worker has to finish first.
    SV_WaitForWorker();
    const uint8_t value = paused ? 1 : 0;
    if (sv_frame_worker) {
        // A worker frame may not replace cvar strings the main thread reads.
        sv_deferred_pause_cvar = 1;
        sv_deferred_pause_value = value;
    } else {
        Cvar_Set("paused", value ? "1" : "0");
    }
    // Tested after the cvar is handled, so the cvar is brought into line even when the pause state
    // itself does not change.
    if (value == sv.paused)
        return;
    sv.paused = value;
    sv.pause_accum = 0;
    // The frame schedule restarts from now; otherwise the time spent paused would count as overdue
    // frames.
    if (!value)
        sv.next_frame_time = svs.realtime;
}

void SV_BuildImports(game_import_t *gi) {
    *gi = {};
    gi->MemAlloc = MemAlloc;
    gi->MemFree = MemFree;
    gi->RegisterMedia = PF_RegisterMedia;
    gi->StartSoundPolicy = SV_StartSoundPolicy;
    gi->MinimapPing = SV_MinimapPing;
    gi->LinkEntity = SV_LinkEntity;
    gi->UnlinkEntity = SV_UnlinkEntity;
    gi->AreaEdicts = SV_AreaEdicts;
    gi->RequestSession = SV_RequestSession;
    gi->ResolveMapArgument = Com_ResolveMapArgument;
    gi->ClearWorld = SV_ClearWorld;
    gi->AccessAsset = PF_AccessAsset;
    gi->SetPriorityArchive = FS_SetPriorityArchive;
    gi->GetTime = SV_GetTime;
    gi->MonotonicMilliseconds = Com_MonotonicMilliseconds;
    gi->SetGameTime = SV_SetGameTime;
    gi->SetPaused = SV_SetPaused;
    gi->RequestExternalTransition = PF_RequestExternalTransition;
    gi->Multicast = PF_Multicast;
    gi->Unicast = PF_Unicast;
    gi->Write = PF_Write;
    gi->Configstring = PF_Configstring;
    gi->GetConfigstring = PF_GetConfigstring;
    gi->error = PF_error;
    gi->ApplyLobbySettings = SV_ApplyLobbySettings;
    gi->CvarString = Cvar_String;
    gi->StoragePath = PF_StoragePath;
    gi->EditStorage = PF_EditStorage;
    gi->VisitCatalog = PF_VisitCatalog;
    gi->ScriptScopeIdentity = FS_ScriptScopeIdentity;
}

bool SV_InitGameProgs() {
    if (ge)
        return true;
    // This record lives only until the function returns, so a module that calls the engine later
    // must keep its own copy of it.
    game_import_t import;
    SV_BuildImports(&import);
    game_export_t *exports = GetGameAPI(&import);
    if (!exports || !exports->Init) {
        fprintf(stderr, "SV_InitGameProgs: the game module gave no record with Init; nothing is bound\n");
        return false;
    }
    // Bound before Init runs, because engine functions that Init calls may themselves go through
    // ge.
    ge = exports;
    ge->Init();
    return true;
}
