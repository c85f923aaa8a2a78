// The server message parser: every accepted packet is a sequence of message kinds, each read
// defensively (missing numbers are 0, missing strings empty); a reader that fails its checks
// skips its payload or drops the rest of the message, and only svc_disconnect ends the connection.
#include "client/cl_state.h"

#include <cstdio>
#include <cstring>

#include "client/cl_services.h"
#include "client/snd.h"
#include "common/common.h"
#include "common/msg.h"
#include "common/protocol.h"
#include "common/sound_policy.h"

namespace {

// The assertion in the default branch of CL_ParseServerMessage compares this with 26, so
// renumbering svc_rejoin stops the build until the switch is looked at again.
constexpr int kMaxKind = svc_rejoin;

}  // namespace

// Replaces one configstring slot and then passes the index and the previous contents to
// CL_ConfigStringChanged, which therefore runs with the new value already in place.
bool CL_ParseConfigString(sizebuf_t *msg) {
    // Going through uint16_t turns a negative short into 32768 or more, so the single upper bound
    // check covers every value.
    const uint32_t index = static_cast<uint16_t>(MSG_ReadShort(msg));
    if (index >= MAX_CONFIGSTRINGS) {
        Com_Error(1, "configstring %d > MAX_CONFIGSTRINGS", static_cast<int>(index));
        return true;
    }
    // The copy has to be taken before the slot is written, because both branches below overwrite
    // it in place.
    char old[MAX_QPATH_CS];
    memcpy(old, cl.configstrings[index], sizeof(old));
    char *slot = cl.configstrings[index];
    // Slot 5 is binary and may contain zero bytes, so it is read as a fixed block instead of a
    // string. The length is checked first so that a short message leaves the old block untouched.
    if (index == 5) {
        if (CL_Remaining(msg) < MAX_QPATH_CS) {
            Com_Error(1, "Truncated binary configstring %d", 5);
            return true;
        }
        MSG_Read(msg, slot, MAX_QPATH_CS);
    } else {
        const char *text = MSG_ReadStringRef(msg);
        // Stopping one byte short leaves room for a NUL, and zeroing the tail removes what a
        // longer previous value left behind.
        const size_t length = strnlen(text, MAX_QPATH_CS - 1);
        memcpy(slot, text, length);
        memset(slot + length, 0, MAX_QPATH_CS - length);
        // In the name range byte 31 separates strings: "A", 31, "B" is stored as "A", NUL, "B", so
        // a plain C string read of the slot sees just "A".
        if (index >= CS_NAMES && index <= CS_NAMES_END)
            for (size_t i = 0; i < length; ++i)
                if (slot[i] == 31)
                    slot[i] = '\0';
    }
    CL_ConfigStringChanged(static_cast<int>(index), old);
    return true;
}

// Reads the optional fields in wire order, then validates. A bad entity or sound number costs this
// one sound, and parsing goes on at the next message.
bool CL_ParseSound(sizebuf_t *msg) {
    const int flags = MSG_ReadByte(msg);
    const int sound = static_cast<uint16_t>(MSG_ReadShort(msg));
    // Bytes are scaled to floats: volume 255 gives 1.0, attenuation 64 gives 1.0, offset 50 gives
    // 0.05.
    const float volume = (flags & 0x01) ? static_cast<float>(MSG_ReadByte(msg)) / 255.0f : 1.0f;
    const float attenuation = (flags & 0x02) ? static_cast<float>(MSG_ReadByte(msg)) / 64.0f : 1.0f;
    const float offset = (flags & 0x10) ? static_cast<float>(MSG_ReadByte(msg)) / 1000.0f : 0.0f;
    // The short fills bits 8 to 23 and the byte after the entity number adds the low three: 0x0012
    // and 0x0B give 0x1200 | 3 = 0x1203.
    uint32_t request = (flags & 0x20) ? static_cast<uint32_t>(static_cast<uint16_t>(MSG_ReadShort(msg))) << 8 : 0;
    sound_policy_t policy{};
    const bool has_policy = flags & 0x40;
    if (has_policy)
        MSG_Read(msg, &policy, sizeof(policy));
    float origin[3] = {0, 0, 0};
    int entity = 0;
    if (flags & 0x08) {
        entity = static_cast<uint16_t>(MSG_ReadShort(msg));
        request |= static_cast<uint32_t>(MSG_ReadByte(msg)) & 7;
        if (entity >= 1 && entity < MAX_EDICTS)
            memcpy(origin, cl.entities[entity].current.origin, sizeof(origin));
    }
    // An explicit position is read after the entity's origin and replaces it. The entity check
    // waits until these bytes are consumed.
    if (flags & 0x04)
        MSG_ReadPos(msg, origin);
    if ((flags & 0x08) && (entity < 1 || entity >= MAX_EDICTS)) {
        fprintf(stderr, "CL_ParseSound: bad entity=%d sound=%d\n", entity, sound);
        return true;
    }
    if (sound < 1 || sound >= MAX_SOUNDS) {
        fprintf(stderr, "CL_ParseSound: bad sound=%d flags=0x%x\n", sound, static_cast<unsigned>(flags));
        return true;
    }
    const char *name = cl.configstrings[CS_SOUNDS + sound];
    const bool positioned = flags & (0x04 | 0x08);
    // A policy sound is passed on even when its name is empty; without a policy an empty name
    // plays nothing.
    if (has_policy)
        S_PlaySoundPolicy(name, origin, positioned, request, volume, attenuation, offset, &policy);
    else if (name[0])
        S_PlaySoundPacket(name, origin, positioned, request, volume, attenuation, offset);
    return true;
}

// Messages carry no length, so each reader must consume exactly its own payload for the next kind
// byte to be found. Readers returning false end the loop; the void ones cannot.
void CL_ParseServerMessage(sizebuf_t *msg) {
    bool go_on = true;
    while (go_on && msg->readcount < msg->cursize) {
        const int kind = MSG_ReadByte(msg);
        switch (kind) {
        case svc_end:
            go_on = false;
            break;
        case svc_temp_entity:
            go_on = CL_ParseTEnt(msg);
            break;
        case svc_layout:
            go_on = CL_ParseLayout(msg);
            break;
        case svc_playerinfo:
            CL_ParsePlayerInfo(msg);
            break;
        case svc_cursor:
            CL_ParseCursor(msg);
            break;
        case svc_cursor_splat:
            CL_ParseCursorSplat(msg);
            break;
        case svc_sound:
            go_on = CL_ParseSound(msg);
            break;
        case svc_music:
            go_on = CL_ParseMusic(msg);
            break;
        case svc_minimap_ping:
            go_on = CL_ParseMinimapPing(msg);
            break;
        case svc_configstring:
            go_on = CL_ParseConfigString(msg);
            break;
        case svc_spawnbaseline:
            go_on = CL_ParseBaseline(msg);
            break;
        case svc_packetentities:
            go_on = CL_ParsePacketEntities(msg);
            break;
        case svc_frame:
            go_on = CL_ParseFrame(msg);
            break;
        case svc_mirror:
            CL_MirrorMessage(msg);
            break;
        case svc_lobby_setup:
            CL_ParseLobbySetup(msg);
            break;
        case svc_fog:
            go_on = CL_ParseFog(msg);
            break;
        case svc_unit_ui:
            CL_ParseUnitUI(msg);
            break;
        case svc_window:
            go_on = CL_ParseWindow(msg);
            break;
        case svc_menu_window:
            CL_ParseMenuWindow(msg);
            break;
        case svc_disconnect:
            CL_Disconnect("Server disconnected.", true);
            go_on = false;
            break;
        case svc_lobby_chat:
            CL_ParseLobbyChat(msg);
            break;
        case svc_set_selection:
            go_on = CL_ParseSelection(msg);
            break;
        case svc_print:
            CL_ParseConsolePrint(msg);
            break;
        case svc_nop:
            break;
        case svc_loading_screen:
            go_on = CL_ParseLoadingScreen(msg);
            break;
        case svc_ui_entity_stats:
            go_on = CL_ParseUIEntityStats(msg);
            break;
        case svc_rejoin:
            CL_ParseRejoin(msg);
            break;
        // The payload size of an unknown kind cannot be known, so the rest of the packet is
        // dropped.
        default:
            static_assert(kMaxKind == 26, "the kinds this parser knows");
            fprintf(stderr, "Unknown message %d\n", kind);
            go_on = false;
            break;
        }
    }
    // Reached however the loop ends, so the flag does not carry over into the next message.
    cl_frame_discard = 0;
}
