// Sounds and minimap pings the game module asks for: their checks, the svc_sound and
// svc_minimap_ping messages, and who receives an owner-only message.
#include "server/sv_local.h"

#include <cmath>
#include <cstdio>

namespace {

// Turns sound and ping requests into messages on the clients' streams. A sound is checked, reduced
// to a flag byte that tells the reader which optional fields follow, and written once into
// sv.multicast. That single copy is delivered to the spawned clients or, for an owner-only sound,
// to one client found through the edict, and the buffer is then cleared. A ping skips the shared
// buffer and goes into the message of its one client. Both use the same recipient lookup, by edict
// first and by player second.
enum : uint32_t {
    SND_VOLUME = 0x01,
    SND_ATTENUATION = 0x02,
    SND_POS = 0x04,
    SND_ENT = 0x08,
    SND_OFFSET = 0x10,
    SND_REQUEST_FLAGS = 0x20,
    SND_POLICY = 0x40,
};

// These bits belong to the caller's request word, whereas the flags above go into the message.
// Bits 8 to 23 of the same word are cut out separately as request flags.
enum : uint32_t { REQ_CHANNEL = 0x07, REQ_TRANSMIT = 0x10, REQ_OWNER_ONLY = 0x20 };

// NaN and infinities fail every range test written this way.
bool in_range(float v, float lo, float hi) { return v >= lo && v <= hi; }

// A scaled value in one byte: truncated, the top of the range kept in the byte.
int scaled_byte(float v, float scale) {
    // The cast drops the fraction: a volume of 0.5 scaled by 255 gives 127.5 and is sent as 127.
    // Callers check the range first, so the value is not negative here.
    const int b = static_cast<int>(v * scale);
    return b > 255 ? 255 : b;
}

// These fields have no flags of their own, so the reader must take them in exactly this order and
// width: three longs, two shorts and four bytes, 20 bytes in all.
void write_policy(sizebuf_t *msg, const sound_policy_t &p) {
    MSG_WriteLong(msg, p.priority);
    MSG_WriteLong(msg, static_cast<int32_t>(p.cooldown_key));
    MSG_WriteLong(msg, static_cast<int32_t>(p.request_id));
    MSG_WriteShort(msg, p.flags);
    MSG_WriteShort(msg, p.cooldown_ms);
    MSG_WriteByte(msg, p.category);
    MSG_WriteByte(msg, p.max_in_category);
    MSG_WriteByte(msg, p.max_total);
    MSG_WriteByte(msg, p.max_same);
}

// Copies what sv.multicast holds, so the message must be complete by now. Without transmit the
// bytes stay queued until something else sends this client's message.
void deliver(client_t *cl, bool transmit) {
    MSG_Write(&cl->netchan.message, sv.multicast.data, sv.multicast.cursize);
    if (transmit)
        Netchan_Transmit(NS_SERVER, &cl->netchan);
}

int owning_player(const edict_t *edict) { return edict ? edict->s.player : 0; }

}  // namespace

client_t *SV_ClientForEdictRecipient(const edict_t *edict) {
    if (!edict)
        return nullptr;
    for (uint32_t i = 0; i < svs.num_clients; ++i)
        if (svs.clients[i].state == cs_spawned && svs.clients[i].edict == edict)
            return &svs.clients[i];
    return nullptr;
}

client_t *SV_ClientForEntityRecipient(const edict_t *edict) {
    if (!edict)
        return nullptr;
    if (client_t *cl = SV_ClientForEdictRecipient(edict))
        return cl;
    // No spawned client has this very edict, so the first one whose own edict belongs to the same
    // player is taken. A sound on a unit of player 3 thus reaches that player's client.
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        if (cl.state == cs_spawned && cl.edict && SV_EdictPlayer(cl.edict) == edict->s.player)
            return &cl;
    }
    return nullptr;
}

void SV_StartSoundPolicy(const float *position, edict_t *edict, uint32_t request, int32_t sound, float volume,
                         float attenuation, float offset, const sound_policy_t *policy) {
    // The upper bounds match the one-byte fields below: an offset of at most 0.255 scaled by 1000
    // stays within 255.
    if (sound < 1 || sound >= MAX_SOUNDS || !in_range(volume, 0, 1) || !in_range(attenuation, 0, 4) ||
        !in_range(offset, 0, 0.255f)) {
        fprintf(stderr, "SV_StartSound: invalid sound=%d volume=%.3f attenuation=%.3f offset=%.3f\n", sound,
                static_cast<double>(volume), static_cast<double>(attenuation), static_cast<double>(offset));
        return;
    }
    const bool owner_only = request & REQ_OWNER_ONLY;
    uint32_t flags = 0;
    int entity = 0;
    if (edict) {
        entity = SV_EdictIndex(edict);
        // An owner-only sound without a position sets neither flag, so its message names no entity
        // and no place; the edict then serves only to find the recipient.
        if (position)
            flags |= SND_ENT | SND_POS;
        else if (!owner_only)
            flags |= SND_ENT;
    } else if (position) {
        flags |= SND_POS;
    }
    // A request of 0x00012310 gives request flags of 0x0123; its low byte holds the channel and
    // delivery bits.
    const uint32_t request_flags = (request >> 8) & 0xffff;
    // A policy outranks the request flags, which are then left out of the message even when they
    // are set.
    if (policy)
        flags |= SND_POLICY;
    else if (request_flags)
        flags |= SND_REQUEST_FLAGS;
    // A volume or attenuation of exactly 1 is not sent; the missing flag tells the reader to use
    // that value.
    if (volume != 1.0f)
        flags |= SND_VOLUME;
    if (attenuation != 1.0f)
        flags |= SND_ATTENUATION;
    if (offset > 0)
        flags |= SND_OFFSET;

    sizebuf_t *msg = &sv.multicast;
    {
        MSG_Message scope(msg);
        MSG_WriteByte(msg, svc_sound);
        MSG_WriteByte(msg, static_cast<int>(flags));
        MSG_WriteShort(msg, sound);
        if (flags & SND_VOLUME)
            MSG_WriteByte(msg, scaled_byte(volume, 255));
        if (flags & SND_ATTENUATION)
            MSG_WriteByte(msg, scaled_byte(attenuation, 64));  // 4 sends 255, the byte's top
        if (flags & SND_OFFSET)
            MSG_WriteByte(msg, scaled_byte(offset, 1000));
        if (flags & SND_REQUEST_FLAGS)
            MSG_WriteShort(msg, static_cast<int>(request_flags));
        // The flag is set only for a non-null policy, so the pointer can be followed here. SND_POS
        // stands for a non-null position in the same way.
        if (flags & SND_POLICY)
            write_policy(msg, *policy);
        if (flags & SND_ENT) {
            MSG_WriteShort(msg, entity);
            MSG_WriteByte(msg, static_cast<int>(request & REQ_CHANNEL));
        }
        if (flags & SND_POS)
            MSG_WritePos(msg, position);
    }

    const bool transmit = request & REQ_TRANSMIT;
    if (owner_only) {
        // A null edict finds no client, so an owner-only sound without one is reported and
        // dropped, not sent to everybody.
        if (client_t *cl = SV_ClientForEntityRecipient(edict))
            deliver(cl, transmit);
        else
            fprintf(stderr, "SV_StartSound: recipient unavailable for player=%u sound=%d\n",
                    static_cast<unsigned>(owning_player(edict)), sound);
    } else {
        for (uint32_t i = 0; i < svs.num_clients; ++i)
            if (svs.clients[i].state == cs_spawned)
                deliver(&svs.clients[i], transmit);
    }
    // Cleared even when nobody received the sound, otherwise the next message would be appended to
    // this one.
    SZ_Clear(msg);
}

void SV_StartSound(const float *position, edict_t *edict, uint32_t request, int32_t sound, float volume,
                   float attenuation, float offset) {
    SV_StartSoundPolicy(position, edict, request, sound, volume, attenuation, offset, nullptr);
}

void SV_MinimapPing(edict_t *edict, const float *position, float duration, uint32_t color, uint32_t flags) {
    // Only the first two coordinates are checked because only those are sent. Flags above 255 are
    // refused since they travel in one byte.
    if (!edict || !position || !std::isfinite(position[0]) || !std::isfinite(position[1]) ||
        !std::isfinite(duration) || !(duration > 0) || duration > 4294967.0f || flags > 255) {
        fprintf(stderr, "SV_MinimapPing: invalid duration=%.3f flags=0x%x\n", static_cast<double>(duration), flags);
        return;
    }
    client_t *cl = SV_ClientForEntityRecipient(edict);
    if (!cl) {
        fprintf(stderr, "SV_MinimapPing: no recipient for player=%u\n", static_cast<unsigned>(edict->s.player));
        return;
    }
    sizebuf_t *msg = &cl->netchan.message;
    {
        MSG_Message scope(msg);
        MSG_WriteByte(msg, svc_minimap_ping);
        MSG_WriteFloat(msg, position[0]);
        MSG_WriteFloat(msg, position[1]);
        MSG_WriteFloat(msg, duration);
        MSG_WriteLong(msg, static_cast<int32_t>(color));
        MSG_WriteByte(msg, static_cast<int>(flags));
    }
    // A ping is sent at once, together with anything already queued in this client's message.
    Netchan_Transmit(NS_SERVER, &cl->netchan);
}
