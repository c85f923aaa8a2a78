// Writing client frames: the frame header with the game block, the player state and the
// entity records delta-coded against the client's base, acknowledgements and rate control.
#include "server/sv_local.h"

#include "common/cvar.h"
#include "common/msg_delta.h"

#include <cstdio>
#include <cstring>

namespace {

const entity_state_t kNullEntity{};
// One scratch buffer serves every client: SV_QueueFrameForClient fills it and copies it into the
// client's message before the next client needs it.
uint8_t datagram[MAX_GAME_DATAGRAM];

bool IsIPv4(const client_t *cl) { return cl->netchan.remote_address.type == NA_IP; }

// first_entity is a running count that is not wrapped when stored, so the modulo is taken here.
// With a ring of 100 entries and first_entity 98, entity 3 of the frame is 101 % 100 = entry 1.
const entity_state_t &FrameEntity(const client_frame_t *f, uint32_t i) {
    return svs.client_entities[(f->first_entity + i) % svs.num_client_entities];
}

// The base a new frame may be delta-coded against, or null for a whole frame.
const client_frame_t *UsableBase(const client_t *cl) {
    // base_frame_count holds frame_count as it stood when the base was built, so the difference is
    // the base's age in frames: recorded at 10, it is 1 for the next frame built.
    if (cl->delta_frame == -1 || cl->frame_count - cl->base_frame_count > MAX_DELTA_FRAMES)
        return nullptr;
    const client_frame_t *base = &cl->frames[cl->base_slot % UPDATE_BACKUP];
    // The difference is how many ring entries were handed out since the base began, the new
    // frame's own included. With 4096 entries and a base starting at 1000, a counter of 5096
    // leaves the base whole, while at 5097 its first entry has been overwritten.
    if (svs.next_client_entity - base->first_entity > svs.num_client_entities)
        return nullptr;
    // The slot may since have been refilled by a later frame; comparing framenum catches that.
    if (!base->valid || base->framenum != static_cast<uint32_t>(cl->delta_frame))
        return nullptr;
    return base;
}

// Goes through the unsigned 16-bit type to stop sign extension in the log lines: -1 prints as
// 65535.
unsigned U16(int16_t v) { return static_cast<uint16_t>(v); }

}  // namespace

void SV_WritePlayerstateToClient(const client_frame_t *from, const client_frame_t *to, sizebuf_t *msg) {
    static const player_state_t null_state;
    MSG_WriteByte(msg, svc_playerinfo);
    MSG_WriteDeltaPlayerState(msg, from ? &from->ps : &null_state, &to->ps);
}

// Merges two lists that both ascend by entity number, the order SV_BuildClientFrame leaves them
// in. With 2, 5 in the base and 2, 7 in the new frame, 2 is written as a change, 5 as a removal
// and 7 as an addition. Without a base everything is an addition.
void SV_EmitPacketEntities(const client_frame_t *from, const client_frame_t *to, sizebuf_t *msg) {
    MSG_WriteByte(msg, svc_packetentities);
    const int debug = Cvar_Integer("sv_debug_entities", 0);
    const uint32_t old_count = from ? from->num_entities : 0;
    const int32_t max_edicts = ge ? ge->max_edicts : 0;
    int added = 0, removed = 0, changed = 0;
    uint32_t oi = 0, ni = 0;
    while (oi < old_count || ni < to->num_entities) {
        const entity_state_t *o = oi < old_count ? &FrameEntity(from, oi) : nullptr;
        const entity_state_t *n = ni < to->num_entities ? &FrameEntity(to, ni) : nullptr;
        // A finished list counts as INT32_MAX, so the other one drains through the add or remove
        // branch. The loop condition rules out both being finished, so equal numbers mean that
        // both pointers are set.
        const int on = o ? o->number : INT32_MAX, nn = n ? n->number : INT32_MAX;
        if (on == nn) {
            if (debug && (o->model != n->model || o->class_id != n->class_id)) {
                fprintf(stderr, "SV entity change frame=%u ent=%d model=%u->%u class=%u->%u\n", to->framenum, nn,
                        U16(o->model), U16(n->model), static_cast<unsigned>(o->class_id),
                        static_cast<unsigned>(n->class_id));
                ++changed;
            }
            MSG_WriteDeltaEntity(msg, o, n, false);
            ++oi, ++ni;
        } else if (nn < on) {
            // An entry is written forced: one equal to its baseline must still reach the client.
            const entity_state_t *base =
                sv.baselines && nn >= 0 && nn < max_edicts ? &sv.baselines[nn] : &kNullEntity;
            if (debug) {
                fprintf(stderr, "SV entity add frame=%u ent=%d model=%u class=%u origin=(%.1f %.1f %.1f) radius=%.1f\n",
                        to->framenum, nn, U16(n->model), static_cast<unsigned>(n->class_id), n->origin[0],
                        n->origin[1], n->origin[2], n->radius);
                ++added;
            }
            MSG_WriteDeltaEntity(msg, base, n, true);
            ++ni;
        } else {
            if (debug) {
                fprintf(stderr, "SV entity remove frame=%u ent=%d model=%u class=%u origin=(%.1f %.1f %.1f)\n",
                        to->framenum, on, U16(o->model), static_cast<unsigned>(o->class_id), o->origin[0],
                        o->origin[1], o->origin[2]);
                ++removed;
            }
            // A removal is just this bit and the number; no fields follow.
            MSG_WriteEntityBits(msg, 0x80000000u, on);
            ++oi;
        }
    }
    // Zero bits with number 0 end the list. No entity clashes with this, as frame entities are
    // numbered from 1.
    MSG_WriteEntityBits(msg, 0, 0);
    if (debug >= 2 && (added || removed || changed))
        fprintf(stderr, "SV entity summary frame=%u add=%d remove=%d change=%d to=%u from=%d\n", to->framenum, added,
                removed, changed, to->framenum, from ? static_cast<int>(from->framenum) : -1);
}

void SV_QueueFrameForClient(client_t *cl) {
    // SV_BuildClientFrame has already advanced frame_count, so the frame just built is one behind
    // it. It must therefore run before this function.
    const uint32_t slot = (cl->frame_count - 1) % UPDATE_BACKUP;
    client_frame_t *frame = &cl->frames[slot];
    const client_frame_t *base = UsableBase(cl);
    sizebuf_t *msg = &cl->netchan.message;
    const uint32_t start = msg->cursize;

    MSG_WriteByte(msg, svc_frame);
    MSG_WriteLong(msg, static_cast<int32_t>(frame->framenum));
    MSG_WriteLong(msg, static_cast<int32_t>(sv.time));
    MSG_WriteLong(msg, base ? static_cast<int32_t>(base->framenum) : -1);
    const int32_t length = cl->edict && ge->WriteDatagram
                               ? ge->WriteDatagram(cl->edict, datagram, static_cast<int32_t>(MAX_GAME_DATAGRAM))
                               : 0;
    if (length > static_cast<int32_t>(MAX_GAME_DATAGRAM) || length < 0) {
        if (length > 0)
            fprintf(stderr, "SV_WriteFrameToClient: game datagram too large (%u)\n", static_cast<unsigned>(length));
        MSG_WriteShort(msg, 0);  // the client always reads the block's header: an empty block
    } else if (length > 0) {
        MSG_Write(msg, datagram, static_cast<uint32_t>(length));
    }
    SV_WritePlayerstateToClient(base, frame, msg);
    SV_EmitPacketEntities(base, frame, msg);

    // After an overflow the old base stays, since this frame cannot be counted as delivered. An
    // IPv4 client's base moves only in SV_AcknowledgeFrames.
    if (!IsIPv4(cl) && !msg->overflowed) {
        // Reliable delivery: the client holds this frame as soon as it is sent.
        cl->delta_frame = static_cast<int32_t>(frame->framenum);
        cl->base_slot = slot;
        cl->base_frame_count = cl->frame_count;
    }
    if (msg->overflowed || msg->maxsize - msg->cursize < 1024)
        fprintf(stderr,
                "SV_WriteFrameToClient: frame=%u entities=%u old_entities=%u bytes=%u start=%u max=%u overflow=%d\n",
                frame->framenum, frame->num_entities, base ? base->num_entities : 0, msg->cursize, start, msg->maxsize,
                msg->overflowed ? 1 : 0);
}

uint32_t SV_WriteFrameToClient(client_t *cl) {
    SV_QueueFrameForClient(cl);
    netchan_t *chan = &cl->netchan;
    const uint32_t before = chan->outgoing_sequence;
    const uint32_t sent = Netchan_Transmit(NS_SERVER, chan);
    // Records the frame only if the transmit moved the data sequence past the value read
    // beforehand, so that an acknowledgement is tied to a packet that carried data.
    if (IsIPv4(cl) && chan->last_data_sequence > before) {
        const uint32_t s = chan->last_data_sequence;
        const uint32_t slot = (cl->frame_count - 1) % UPDATE_BACKUP;
        cl->acked[s % ACK_WINDOW] = {s, cl->frames[slot].framenum, slot, cl->frame_count};
    }
    return sent;
}

void SV_AcknowledgeFrames(client_t *cl) {
    const uint32_t s = cl->netchan.incoming_acknowledged;
    if (s == 0)
        return;
    const client_ack_t &a = cl->acked[s % ACK_WINDOW];
    // The table is indexed modulo ACK_WINDOW, so an entry may belong to another sequence; the
    // stored number tells them apart.
    if (a.sequence != s)
        return;
    // The base only moves forward: a late acknowledgement of an older frame changes nothing.
    if (cl->delta_frame == -1 || SV_TimeDiff(a.frame_count, cl->base_frame_count) > 0) {
        cl->delta_frame = static_cast<int32_t>(a.framenum);
        cl->base_slot = a.slot;
        cl->base_frame_count = a.frame_count;
    }
}

bool SV_ClientLinkBusy(const client_t *cl) {
    return IsIPv4(cl) && Cvar_Integer("sv_rate", 0) > 0 && SV_TimeDiff(svs.realtime, cl->rate_next) < 0;
}

void SV_SendClientDatagram(client_t *cl) {
    const int rate = Cvar_Integer("sv_rate", 0);
    uint32_t sent;
    if (IsIPv4(cl) && rate > 0 && SV_TimeDiff(svs.realtime, cl->rate_next) < 0) {
        sent = Netchan_Transmit(NS_SERVER, &cl->netchan);  // pending reliable data only
    } else {
        SV_BuildClientFrame(cl);
        sent = SV_WriteFrameToClient(cl);
    }
    if (rate > 0 && sent > 0 && IsIPv4(cl)) {
        // Charging starts at the later of the two times, so idle time earns no credit while unpaid
        // time adds up. At a rate of 10000, 500 bytes cost 50 ms: with realtime 2000 and rate_next
        // 2030 the next frame waits until 2080. The product is 64-bit because sent * 1000 could
        // overflow 32 bits.
        const uint32_t from = SV_TimeDiff(cl->rate_next, svs.realtime) > 0 ? cl->rate_next : svs.realtime;
        cl->rate_next = from + static_cast<uint32_t>(static_cast<uint64_t>(sent) * 1000u / static_cast<uint32_t>(rate));
    }
}
