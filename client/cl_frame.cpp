// Server frames on the client: the frame header with its delta base and the game datagram, the
// player state with the camera overrides, entity updates and baselines, the entity lists, and
// the ring of 16 frames kept as delta bases over UDP.
//
// The lists of active and sound entities are unordered arrays with a per-number index, so adding,
// removing and clearing never scan. A history slot keeps its entity array between frames: once it
// has grown to a frame's size, storing later frames allocates nothing.
#include "client/cl_state.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "client/cl_services.h"
#include "client/snd.h"
#include "common/cmd.h"
#include "common/cvar.h"
#include "common/msg_delta.h"

// A server frame is taken in by three calls in order: CL_ParseFrame reads the header and settles
// which state the deltas build on, CL_ParsePlayerInfo updates the player state and view, and
// CL_ParsePacketEntities applies the entity changes and closes the frame. When the base is not
// held on a sequenced connection, the first call sets cl_frame_discard, and the other two then
// decode into scratch so the message stays in step while the client's state is left alone. A
// finished frame goes into the ring, from which a later frame can restore it as its base.
uint32_t cl_frame_history_next;
uint8_t cl_frame_discard;
uint8_t cl_nodelta_requested;

namespace {

constexpr uint32_t kRemoveBit = 0x80000000u;
// The low 13 bits of the datagram header hold a count and the top three are flags. A header of
// 0xA005 means 5 weather records, a second weather list (0x2000) and a value list (0x8000), with
// no terrain chunk.
constexpr uint32_t kWeatherCountMask = 0x1FFF;
constexpr uint32_t kDatagramWeather2 = 0x2000;
constexpr uint32_t kDatagramTerrainMask = 0x4000;
constexpr uint32_t kDatagramValues = 0x8000;
constexpr uint32_t kOverrideMsec = 250;

struct history_frame_t {
    bool valid;
    int32_t serverframe;
    uint32_t num_entities;
    int32_t deltaframe;
    std::vector<entity_state_t> entities;
    player_state_t ps;
};
history_frame_t cl_frame_history[UPDATE_BACKUP];

// Only a connection to an NA_IP address stores history or asks for a full frame; any other kind
// relies on each frame building on the one before it.
bool Sequenced() { return cls.netchan.remote_address.type == NA_IP; }

void RaiseUpdateCount(centity_t *ce) {
    // Zero is skipped when the counter wraps, so a raised count is never 0.
    if (++ce->update_count == 0)
        ce->update_count = 1;
}

void AddSoundEntity(int number) {
    if (cl.sound_index[number])
        return;
    // The count is raised before it is stored as the index, so sound_index holds the position plus
    // one and 0 can mean "not listed".
    cl.sound_entities[cl.num_sound_entities++] = static_cast<uint32_t>(number);
    cl.sound_index[number] = cl.num_sound_entities;
}

void RemoveSoundEntity(int number) {
    const uint32_t at = cl.sound_index[number];
    if (!at)
        return;
    // The last entry fills the gap. Removing 5 from {5, 9, 12} gives {12, 9}, with index 1 for 12
    // and 0 for 5. The removed number's index is zeroed last, which also gives the right result
    // when it was itself the last entry.
    const uint32_t last = cl.sound_entities[--cl.num_sound_entities];
    cl.sound_entities[at - 1] = last;
    cl.sound_index[last] = at;
    cl.sound_index[number] = 0;
}

// Clears every listed entity, the last listed first.
void ClearListedEntities() {
    // CL_ClearEntity takes the entity off its list and so lowers the count this loop tests. Taking
    // the last entry each time means no other entry has to move.
    while (cl.num_active_entities)
        CL_ClearEntity(static_cast<int>(cl.active_entities[cl.num_active_entities - 1]));
    while (cl.num_sound_entities)
        CL_ClearEntity(static_cast<int>(cl.sound_entities[cl.num_sound_entities - 1]));
}

void RestoreFromHistory(const history_frame_t &h, int32_t deltaframe) {
    // The lists must be emptied before the stored entities are loaded, or entities absent from the
    // base frame would survive into the new one.
    ClearListedEntities();
    const int32_t ui_state = cl.frame.ps.client_ui_state;
    cl.frame.ps = h.ps;
    // The UI state belongs to the client's present, not to the old frame, so it is carried across
    // the copy.
    cl.frame.ps.client_ui_state = ui_state;
    for (uint32_t i = 0; i < h.num_entities; ++i) {
        const entity_state_t &state = h.entities[i];
        if (state.number < 0 || state.number >= MAX_EDICTS)
            continue;
        centity_t *ce = &cl.entities[state.number];
        ce->previous = ce->current = state;
        // Stamping the base frame's number feeds the stale test in CL_ParsePacketEntities. Frame
        // 101 built on 100 finds these entities fresh and interpolates; built on 98, it finds them
        // stale and snaps them.
        ce->serverframe = deltaframe;
        RaiseUpdateCount(ce);
        // Both calls are made for every entity because each checks the state itself: one takes
        // entities with a model, the other those with only a sound or an event.
        CL_AddActiveEntity(state.number);
        CL_ListModelless(state.number);
    }
}

void StoreHistory() {
    // The counter runs on and the modulo picks the slot, so with 16 slots the store at count 17
    // overwrites slot 1.
    history_frame_t &h = cl_frame_history[cl_frame_history_next++ % UPDATE_BACKUP];
    const uint32_t count = cl.num_active_entities + cl.num_sound_entities;
    try {
        // The array only grows and may be longer than the frame stored in it, so readers must stop
        // at num_entities and not at the vector's size.
        if (h.entities.size() < (count ? count : 1))
            h.entities.resize(count ? count : 1);
    } catch (const std::bad_alloc &) {
        // A slot that could not grow must not be offered as a base. A later delta against this
        // frame then takes the "not held" path in CL_ParseFrame.
        h.valid = false;
        return;
    }
    uint32_t n = 0;
    for (uint32_t i = 0; i < cl.num_active_entities; ++i)
        h.entities[n++] = cl.entities[cl.active_entities[i]].current;
    for (uint32_t i = 0; i < cl.num_sound_entities; ++i)
        h.entities[n++] = cl.entities[cl.sound_entities[i]].current;
    h.num_entities = n;
    h.ps = cl.frame.ps;
    h.serverframe = cl.frame.serverframe;
    h.deltaframe = cl.frame.deltaframe;
    h.valid = true;
}

// The game module's per-frame block; false when the rest of the message is to be dropped.
bool ParseGameDatagram(sizebuf_t *msg, bool apply) {
    // With no room for even the header there is no block. This is not an error, but the weather of
    // the previous frame must not linger.
    if (CL_Remaining(msg) < 2) {
        if (apply)
            cl.num_weather = cl.num_weather2 = 0;
        return true;
    }
    const uint32_t header = static_cast<uint16_t>(MSG_ReadShort(msg));
    const uint32_t weather = header & kWeatherCountMask;
    // The count is checked against both the array and the bytes left before anything is copied.
    // False tells the caller to drop the rest of the message.
    if (weather > MAX_WEATHER || CL_Remaining(msg) < weather * WEATHER_RECORD) {
        fprintf(stderr, "CL_ParseFrame: invalid weather snapshot count=%u\n", weather);
        return false;
    }
    uint8_t scratch[MAX_WEATHER * WEATHER_RECORD];
    // A discarded frame still has to consume these bytes, since what follows is found only by
    // reading up to it.
    MSG_Read(msg, apply ? cl.weather : scratch, weather * WEATHER_RECORD);
    if (apply)
        cl.num_weather = weather;
    uint32_t weather2 = 0;
    if (header & kDatagramWeather2) {
        weather2 = static_cast<uint16_t>(MSG_ReadShort(msg));
        if (weather2 > MAX_WEATHER2 || CL_Remaining(msg) < weather2 * WEATHER2_RECORD)
            return false;
        MSG_Read(msg, apply ? cl.weather2 : scratch, weather2 * WEATHER2_RECORD);
    }
    if (apply)
        cl.num_weather2 = weather2;
    if (header & kDatagramValues) {
        const uint32_t count = static_cast<uint16_t>(MSG_ReadShort(msg));
        // Each record takes six bytes: a two-byte entity number and a four-byte value.
        if (count > MAX_EDICTS || CL_Remaining(msg) < count * 6)
            return false;
        // The list replaces the former one for active entities, so their marks are cleared first
        // and one that is not named again loses its value. Without the flag in the header the old
        // values stay.
        if (apply)
            for (uint32_t i = 0; i < cl.num_active_entities; ++i)
                cl.entities[cl.active_entities[i]].value_present = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t number = static_cast<uint16_t>(MSG_ReadShort(msg));
            uint8_t value[4];
            MSG_Read(msg, value, 4);
            // The test comes after both reads, so a skipped record still moves the read position
            // on.
            if (!apply || number >= MAX_EDICTS)
                continue;
            memcpy(cl.entities[number].value, value, 4);
            cl.entities[number].value_present = 1;
        }
    }
    // The terrain chunk is last in the block, and its parser's result becomes the result of the
    // whole datagram.
    if (header & kDatagramTerrainMask)
        return CL_ParseTerrainMaskChunk(msg);
    return true;
}

// The player state's distance vector holds the distance and the near and far planes.
void ViewFromPlayerState(refview_t *view, const player_state_t &ps) {
    memcpy(view->origin, ps.vieworigin, sizeof(view->origin));
    memcpy(view->angles, ps.viewangles, sizeof(view->angles));
    view->distance = ps.distance[0];
    view->znear = ps.distance[1];
    view->zfar = ps.distance[2];
    view->fov = ps.fov;
    memcpy(view->viewoffset, ps.viewoffset, sizeof(view->viewoffset));
    memcpy(view->eyeoffset, ps.eyeoffset, sizeof(view->eyeoffset));
}

// Pending overrides keep a camera or view change made on the client in force until the server's
// player state agrees with it or it times out. A nonzero UI state drops both at once. This must
// run after the view has been filled from the player state, because it compares against that and
// then writes over it.
void ApplyOverrides() {
    cl_camera_override_t &cam = cl.camera_override;
    cl_view_override_t &view = cl.view_override;
    if (cl.frame.ps.client_ui_state != 0) {
        cam = {};
        view = {};
        return;
    }
    // An override set at time 1000 still holds at 1250 and is dropped at 1251. One marked as
    // scrolled does not time out here; it ends when the server's origin matches or the UI state
    // changes.
    if (cam.pending && !cam.scrolled && cl.time - cam.time > kOverrideMsec)
        cam.pending = 0;
    if (view.pending && cl.time - view.time > kOverrideMsec)
        view.pending = 0;
    if (view.pending) {
        refview_t &current = cl.refdef.view;
        // The current view has just come from the server, so an exact match means the server has
        // caught up and the override is no longer needed.
        if (memcmp(current.angles, view.angles, sizeof(view.angles)) == 0 && current.distance == view.distance) {
            view.pending = 0;
        } else {
            // Both views get the values, so angles and distance do not differ between the previous
            // view and the current one.
            for (refview_t *v : {&cl.refdef.view, &cl.refdef.previous_view}) {
                memcpy(v->angles, view.angles, sizeof(view.angles));
                v->distance = view.distance;
            }
        }
    }
    if (cam.pending) {
        // The target is clamped in place first, because the comparison with the server's origin
        // below is exact.
        CL_ClampCameraTarget(&cam.x, &cam.y);
        if (cl.frame.ps.vieworigin[0] == cam.x && cl.frame.ps.vieworigin[1] == cam.y)
            cam.pending = 0;
        else
            CL_PredictCameraPosition(cam.x, cam.y);
    }
}

void PrintEntity(const char *what, int number, const entity_state_t &s, bool radius) {
    if (radius)
        fprintf(stderr, "CL entity %s frame=%d ent=%d model=%u class=%u origin=(%.1f %.1f %.1f) radius=%.1f\n", what,
                cl.frame.serverframe, number, static_cast<unsigned>(static_cast<uint16_t>(s.model)),
                static_cast<unsigned>(s.class_id), s.origin[0], s.origin[1], s.origin[2], s.radius);
    else
        fprintf(stderr, "CL entity %s frame=%d ent=%d model=%u class=%u origin=(%.1f %.1f %.1f)\n", what,
                cl.frame.serverframe, number, static_cast<unsigned>(static_cast<uint16_t>(s.model)),
                static_cast<unsigned>(s.class_id), s.origin[0], s.origin[1], s.origin[2]);
}

}  // namespace

void CL_ResetFrameHistory() {
    for (history_frame_t &h : cl_frame_history) {
        // Swapping with an empty temporary gives the storage back, which clear() would not do.
        std::vector<entity_state_t>().swap(h.entities);
        h.ps.Clear();
        h.valid = false;
        h.serverframe = 0;
        h.num_entities = 0;
        h.deltaframe = 0;
    }
    cl_frame_history_next = 0;
    cl_nodelta_requested = 0;
    cl_frame_discard = 0;
    // The next frame can then no longer build on the current state: a delta frame has to find its
    // base in the ring, which is now empty.
    cl.frame.valid = false;
}

int CL_HistoryEntityCount(int serverframe) {
    for (const history_frame_t &h : cl_frame_history)
        if (h.valid && h.serverframe == serverframe)
            return static_cast<int>(h.num_entities);
    // A result of 0 is a held frame without entities, so "not held" needs a value of its own.
    return -1;
}

void CL_AddActiveEntity(int number) {
    // Bad numbers, entities without a model and those already listed are ignored, so callers need
    // no checks of their own. The entity's current state must be set before the call.
    if (number < 0 || number >= MAX_EDICTS || cl.entities[number].current.model == 0 || cl.active_index[number])
        return;
    cl.active_entities[cl.num_active_entities++] = static_cast<uint32_t>(number);
    cl.active_index[number] = cl.num_active_entities;
}

void CL_RemoveActiveEntity(int number) {
    if (number < 0 || number >= MAX_EDICTS)
        return;
    const uint32_t at = cl.active_index[number];
    if (!at)
        return;
    // The last entry moves into the gap as in RemoveSoundEntity, so a loop that removes entries
    // while walking the list forward would miss the one moved.
    const uint32_t last = cl.active_entities[--cl.num_active_entities];
    cl.active_entities[at - 1] = last;
    cl.active_index[last] = at;
    cl.active_index[number] = 0;
}

void CL_ListModelless(int number) {
    if (number < 0 || number >= MAX_EDICTS)
        return;
    const entity_state_t &s = cl.entities[number].current;
    // Membership follows from the current state alone, so this has to be called after every change
    // to model, sound or event.
    if (s.model != 0 || (s.sound == 0 && s.event == 0))
        RemoveSoundEntity(number);
    else
        AddSoundEntity(number);
}

void CL_ClearEntity(int number) {
    if (number < 0 || number >= MAX_EDICTS)
        return;
    CL_RemoveActiveEntity(number);
    centity_t *ce = &cl.entities[number];
    // The state is zeroed before CL_ListModelless runs below, which is what takes the entity off
    // the sound list too. The baseline is kept, so the entity can come back from it.
    memset(&ce->current, 0, sizeof(ce->current));
    memset(&ce->previous, 0, sizeof(ce->previous));
    RaiseUpdateCount(ce);
    // For frame numbers above 0 this fails the "previous frame" test, so the next update is
    // treated as stale. A removal inside a packet overwrites it with that frame's number.
    ce->serverframe = -1;
    ce->value_present = 0;
    CL_ListModelless(number);
}

void CL_EntityEvent(const entity_state_t *state) {
    // Only the sound pool is read: an index outside it names no sound.
    if (!state->event || state->sound < 1 || state->sound >= MAX_SOUNDS)
        return;
    const char *name = cl.configstrings[CS_SOUNDS + state->sound];
    if (name[0])
        S_PlaySoundAt(name, state->origin);
}

bool CL_ParseFrame(sizebuf_t *msg) {
    // Validity and number of the last applied frame are saved before the header overwrites them:
    // they decide whether a base must be restored, and they are put back if the frame is
    // discarded.
    const bool was_valid = cl.frame.valid;
    const int32_t old_frame = cl.frame.serverframe;
    cl.frame.serverframe = MSG_ReadLong(msg);
    cl.frame.servertime = static_cast<uint32_t>(MSG_ReadLong(msg));
    cl.time = cl.frame.servertime;
    const int32_t delta = MSG_ReadLong(msg);
    cl.frame.deltaframe = delta;
    cl_frame_discard = 0;
    cl.frame.valid = true;
    const int32_t ui_state = cl.frame.ps.client_ui_state;

    if (delta == -1) {
        // A full frame starts from nothing. Before the first valid frame there is no old frame to
        // clear, and entities already listed by CL_ParseBaseline stay.
        if (was_valid) {
            ClearListedEntities();
            cl.frame.ps.Clear();
        }
    } else if (!(was_valid && old_frame == delta)) {
        // The current state is not the base, so the ring is searched. With frame 100 last applied,
        // a delta from 100 needs no restoring, while one from 98 has to be found here.
        const history_frame_t *base = nullptr;
        for (const history_frame_t &h : cl_frame_history)
            if (h.valid && h.serverframe == delta)
                base = &h;
        if (base) {
            RestoreFromHistory(*base, delta);
        } else {
            fprintf(stderr, "CL_ParseFrame: delta base frame %d is not held (last applied %d)\n", delta, old_frame);
            // Without sequencing the frame is still applied, on top of the current state. With it,
            // the frame is discarded and the old number restored, so the next delta is judged
            // against what was really applied.
            if (Sequenced()) {
                cl_frame_discard = 1;
                cl.frame.valid = was_valid;
                cl.frame.serverframe = old_frame;
                // The request goes out once, not for each undecodable frame; applying a full frame
                // allows it again.
                if (!cl_nodelta_requested) {
                    CL_WriteStringCommand("nodelta");
                    cl_nodelta_requested = 1;
                }
            }
        }
    }
    // Clearing or restoring the player state may have changed this field, so the client's value is
    // put back. It has to happen before the activation below, which sets it to 0.
    cl.frame.ps.client_ui_state = ui_state;

    if (!cl_frame_discard) {
        // The first frame applied once the refresh is ready makes the client active, so this block
        // runs on that change of state and not on every frame.
        if (cls.state != ca_active && cl.refresh_prepped) {
            cls.state = ca_active;
            Cbuf_InsertFromDefer();
            cl.frame.ps.client_ui_state = 0;
            cls.plaque_time = 0;
            free(cl.layer_buffers[12]);
            cl.layer_buffers[12] = nullptr;
            CL_ClearLayer(12);
            CL_SetGameplayInput();
        }
        // Entities this packet does not mention would otherwise keep an older previous state and
        // go on interpolating a move that is over.
        for (uint32_t i = 0; i < cl.num_active_entities; ++i) {
            centity_t *ce = &cl.entities[cl.active_entities[i]];
            ce->previous = ce->current;
        }
    }
    return ParseGameDatagram(msg, !cl_frame_discard);
}

void CL_ParsePlayerInfo(sizebuf_t *msg) {
    uint32_t mask = 0;
    const int number = MSG_ReadPlayerBits(msg, &mask);
    if (cl_frame_discard) {
        player_state_t scratch = cl.frame.ps;  // an owning copy: its texts go with it
        MSG_ReadDeltaPlayerState(msg, &scratch, number, mask);
        return;
    }
    const int32_t old_stat = cl.frame.ps.stats[22];
    MSG_ReadDeltaPlayerState(msg, &cl.frame.ps, number, mask);
    if (Cvar_Integer("ui_layout_debug", 0) > 1 && cl.frame.ps.stats[22] != old_stat)
        fprintf(stderr, "UI_TIMED_STATUS playerinfo player=%u raw=%u fraction=%.4f bits=0x%08x\n",
                static_cast<unsigned>(number), static_cast<unsigned>(cl.frame.ps.stats[22]),
                static_cast<double>(cl.frame.ps.stats[22]) / 65535.0, mask);
    if (cl.frame.ps.client_ui_state == 0 && cls.key_dest == key_game)
        CL_GameplayInputOn();
    // The order matters: the old view is saved, the new one is filled from the player state, and
    // the overrides come last so that they win.
    cl.refdef.previous_view = cl.refdef.view;
    ViewFromPlayerState(&cl.refdef.view, cl.frame.ps);
    ApplyOverrides();
}

bool CL_ParsePacketEntities(sizebuf_t *msg) {
    const int debug = Cvar_Integer("cl_debug_entities", 0);
    int adds = 0, removes = 0, changes = 0, count = 0, previous = -1;
    while (CL_Remaining(msg) >= 6) {
        uint32_t mask = 0;
        const int number = MSG_ReadEntityBits(msg, &mask);
        // Number 0 with an empty mask ends the list; number 0 with any bit set is an ordinary
        // entity.
        if (mask == 0 && number == 0)
            break;
        if (number < 0 || number >= MAX_EDICTS) {
            fprintf(stderr,
                    "CL_ReadPacketEntities: bad entity %d bits=0x%x count=%d previous=%d read=%u size=%u frame=%d\n",
                    number, mask, count, previous, msg->readcount, msg->cursize, cl.frame.serverframe);
            return false;
        }
        ++count;
        previous = number;
        if (cl_frame_discard) {
            // A removal has no fields after its header, so only the other updates have anything to
            // read past.
            if (!(mask & kRemoveBit)) {
                entity_state_t scratch{};
                MSG_ReadDeltaEntity(msg, &scratch, number, mask);
            }
            continue;
        }
        centity_t *ce = &cl.entities[number];
        // A stale entity's previous state is replaced by its new one below, so it is not copied first.
        const bool stale = ce->serverframe != cl.frame.serverframe - 1;
        if (mask & kRemoveBit) {
            if (debug && ce->current.model)
                PrintEntity("remove", number, ce->current, false);
            CL_ClearEntity(number);
            ++removes;
        } else if (ce->current.model == 0) {
            // An empty slot starts from its baseline, while one that already carries a sound or an
            // event keeps its state as the base for the delta.
            if (ce->current.sound == 0 && ce->current.event == 0)
                ce->current = ce->baseline;
            if (!stale)
                ce->previous = ce->current;
            // The baseline or a cleared state may hold another number, and RestoreFromHistory
            // finds the entity's slot by this field.
            ce->current.number = number;
            MSG_ReadDeltaEntity(msg, &ce->current, number, mask);
            if (ce->current.model) {
                RaiseUpdateCount(ce);
                CL_AddActiveEntity(number);
                if (debug)
                    PrintEntity("add", number, ce->current, true);
                ++adds;
            }
        } else {
            const int16_t old_model = ce->current.model;
            const int32_t old_class = ce->current.class_id;
            if (!stale)
                ce->previous = ce->current;
            MSG_ReadDeltaEntity(msg, &ce->current, number, mask);
            // An entity that lost its model leaves the active list here, and CL_ListModelless
            // below moves it to the sound list if it still has a sound or an event.
            if (ce->current.model == 0)
                CL_RemoveActiveEntity(number);
            if (ce->current.model != old_model || ce->current.class_id != old_class) {
                if (debug)
                    fprintf(stderr, "CL entity change frame=%d ent=%d model=%u->%u class=%u->%u\n", cl.frame.serverframe,
                            number, static_cast<unsigned>(static_cast<uint16_t>(old_model)),
                            static_cast<unsigned>(static_cast<uint16_t>(ce->current.model)),
                            static_cast<unsigned>(old_class), static_cast<unsigned>(ce->current.class_id));
                ++changes;
            }
        }
        CL_ListModelless(number);
        if (!(mask & kRemoveBit))
            CL_EntityEvent(&ce->current);
        if (stale)
            ce->previous = ce->current;  // no interpolation from a stale state
        ce->serverframe = cl.frame.serverframe;
    }
    cl.num_entities = MAX_EDICTS;
    // The discard ends with the frame it was set for. Nothing was applied, so nothing is stored.
    if (cl_frame_discard) {
        cl_frame_discard = 0;
        return true;
    }
    // A full frame has been applied, so a later missing base may ask for one again.
    if (cl.frame.deltaframe == -1)
        cl_nodelta_requested = 0;
    // Storing waits until every delta is in, because later frames build on the finished state.
    if (Sequenced())
        StoreHistory();
    if (debug > 1 && (adds || removes || changes))
        fprintf(stderr, "CL entity summary frame=%d packet=%d add=%d remove=%d change=%d\n", cl.frame.serverframe,
                static_cast<int>(cls.netchan.incoming_sequence), adds, removes, changes);
    return true;
}

bool CL_ParseBaseline(sizebuf_t *msg) {
    uint32_t mask = 0;
    // The cast turns a negative number into a large one, -1 into 65535, so one upper bound check
    // is enough.
    const uint32_t number = static_cast<uint16_t>(MSG_ReadEntityBits(msg, &mask));
    if (number >= MAX_EDICTS) {
        fprintf(stderr, "CL_ParseBaseline: bad entity %u\n", number);
        return false;
    }
    centity_t *ce = &cl.entities[number];
    memset(&ce->baseline, 0, sizeof(ce->baseline));
    MSG_ReadDeltaEntity(msg, &ce->baseline, static_cast<int>(number), mask);
    // The entity takes on its baseline at once, with no difference between current and previous to
    // interpolate.
    ce->current = ce->previous = ce->baseline;
    CL_AddActiveEntity(static_cast<int>(number));
    CL_ListModelless(static_cast<int>(number));
    return true;
}
