// Game initialisation and map start: the module's entities and the shared entity ring, the
// eleven steps of a map start (kept lobby clients, loading screen, the module's map load,
// checksum and baselines), and what a failed start undoes.
#include "server/server.h"
#include "server/sv_local.h"

#include "client/client.h"
#include "common/cmd.h"
#include "common/com_init.h"
#include "common/com_loop.h"
#include "common/com_maps.h"
#include "common/common.h"
#include "common/cvar.h"
#include "common/files.h"
#include "server/online.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A lobby client kept across a map start.
struct kept_client_t {
    // Index in svs.clients. The client returns to the same slot, since its channel was left in
    // place there.
    int slot;
    netadr_t address;
    int32_t player;
    int32_t lobby_slot;
    uint32_t challenge;
    char userinfo[256];
    char name[80];
};

// The module's numbers, held to what the server can serve.
bool check_module_limits() {
    // The module may append its own fields to edict_t, which is why edict_size may be larger but
    // not smaller; edicts are walked by that stride.
    if (!ge->edicts || ge->max_edicts <= 0 || ge->edict_size < static_cast<int32_t>(sizeof(edict_t))) {
        fprintf(stderr, "SV_InitGame: the game module has no usable edicts\n");
        return false;
    }
    if (ge->num_edicts > ge->max_edicts) {
        fprintf(stderr, "SV_InitGame: num_edicts %d exceeds max_edicts %d\n", ge->num_edicts, ge->max_edicts);
        ge->num_edicts = ge->max_edicts;
    }
    if (ge->num_edicts < 0)
        ge->num_edicts = 0;
    // At least one edict stays outside the client count: a module with 8 edicts can have no more
    // than 7 clients.
    const int32_t limit = std::min<int32_t>(MAX_CLIENTS, ge->max_edicts - 1);
    if (ge->max_clients > limit || ge->max_clients < 0) {
        fprintf(stderr, "SV_InitGame: max_clients %d is outside 0..%d\n", ge->max_clients, limit);
        ge->max_clients = std::clamp<int32_t>(ge->max_clients, 0, limit);
    }
    return true;
}

bool map_checksum(const char *map, uint32_t *crc) {
    fs_stream_t stream{};
    if (!FS_OpenStream(map, &stream))
        return false;
    // The result is held until the stream is closed, so a failed read does not leave it open.
    const bool ok = FS_CrcStream(&stream, crc);
    FS_CloseStream(&stream);
    return ok;
}

void fail_map_start() {
    SV_Shutdown();
    if (!Com_IsDedicated())
        CL_LoadingFrame();
}

}  // namespace

// Reports failure only through svs.initialized, which SV_Map tests afterwards. Once it has
// succeeded, further calls change nothing and the ring is kept.
void SV_InitGame() {
    if (!ge && !SV_InitGameProgs())
        return;
    if (svs.initialized)
        return;
    // A module that is already bound may have no edicts, so Init is run again. If there are still
    // none, check_module_limits stops the start.
    if (!ge->edicts) {
        if (!ge->Init) {
            fprintf(stderr, "SV_InitGame: missing ge->Init callback\n");
            return;
        }
        ge->Init();
    }
    if (!check_module_limits())
        return;
    NET_ClearLoopPackets(NS_SERVER);
    // Sizes the ring shared by all clients' frames: 1024 entries per client with a floor of 4096,
    // times UPDATE_BACKUP. Two clients get the floor, eight get 8192 per frame. A smaller ring
    // would overwrite delta bases sooner, and UsableBase would ask for whole frames more often.
    const uint32_t per_frame = std::max<uint32_t>(1024u * static_cast<uint32_t>(ge->max_clients), 4096u);
    svs.num_client_entities = UPDATE_BACKUP * per_frame;
    svs.client_entities = static_cast<entity_state_t *>(calloc(svs.num_client_entities, sizeof(entity_state_t)));
    if (!svs.client_entities) {
        fprintf(stderr, "SV_InitGame: out of memory for %u client entities\n", svs.num_client_entities);
        svs.num_client_entities = 0;
        return;
    }
    svs.next_client_entity = 0;
    // Set only after the ring exists, so that each failure above leaves it 0.
    svs.initialized = 1;
    for (int i = 0; i < ge->max_clients; ++i)
        SV_EdictNum(i)->s.number = i;
}

void SV_CreateBaseline() {
    free(sv.baselines);
    // Sized by max_edicts rather than num_edicts, so that an entity created later in the game has
    // an entry as well; until then it is all zero.
    sv.baselines = static_cast<entity_state_t *>(calloc(static_cast<size_t>(ge->max_edicts), sizeof(entity_state_t)));
    if (!sv.baselines) {
        // With no table SV_EmitPacketEntities codes new entities against its null entity, so the
        // map can still run.
        fprintf(stderr, "SV_CreateBaseline: out of memory for %d baselines\n", ge->max_edicts);
        return;
    }
    for (int i = 0; i < ge->num_edicts; ++i) {
        edict_t *e = SV_EdictNum(i);
        // A hidden entity's state is not copied: its baseline stays zero except for the number set
        // below.
        if (!(e->svflags & SVF_HIDDEN))
            sv.baselines[i] = e->s;
        e->s.number = i;
        sv.baselines[i].number = i;
    }
}

void SV_Map(const char *map) {
    SV_WaitForWorker();
    // Checked before anything is changed, so a refused start leaves the current lobby as it was.
    if (!SV_LobbyMapsReady()) {
        fprintf(stderr, "SV_Map: waiting for players to get %s\n", map);
        return;
    }
    fprintf(stderr, "Server initialization (loopback/local map).\n");
    // An Internet game's players come over the online peers only: no UDP port for it.
    if (Com_IsDedicated() && Cvar_Integer("online_mode", 0) == 0 && !NET_IsConfigured(NS_SERVER) &&
        NET_OpenIP(NS_SERVER))
        Com_AddIdleWaitDescriptor(NET_Socket(NS_SERVER));  // packets wake the idle server

    static kept_client_t kept[MAX_CLIENTS];
    int num_kept = 0;
    bool lobby_active = false;
    // Only a start from the lobby keeps clients. From another state num_kept stays 0 and every
    // slot is cleared below.
    if (sv.state == ss_lobby) {
        lobby_active = svs.lobby.active != 0;
        for (uint32_t i = 0; i < svs.num_clients && i < MAX_CLIENTS; ++i) {
            const client_t &cl = svs.clients[i];
            if (cl.state != cs_connected && cl.state != cs_spawned)
                continue;
            // Copied out now because SV_ClearClient and the new map's setup reset the slots. kept
            // is packed, so k.slot, not the index in kept, names the client's place: slots 0 and 3
            // become kept[0] and kept[1].
            kept_client_t &k = kept[num_kept++];
            k.slot = static_cast<int>(i);
            k.address = cl.netchan.remote_address;
            k.player = cl.player;
            k.lobby_slot = cl.lobby_slot;
            k.challenge = cl.challenge;
            memcpy(k.userinfo, cl.userinfo, sizeof(k.userinfo));
            memcpy(k.name, cl.name, sizeof(k.name));
        }
    }

    // A kept client's channel stays as it is: its sequences and reliable stream go on.
    for (int i = 0; i < MAX_CLIENTS; ++i) {
        const bool keep = std::any_of(kept, kept + num_kept, [i](const kept_client_t &k) { return k.slot == i; });
        SV_ClearClient(&svs.clients[i], keep);
    }
    svs.num_clients = 0;
    SV_InitGame();
    if (!svs.initialized) {
        // These channels were spared by SV_ClearClient, so they have to be wiped here before the
        // start is given up.
        for (int i = 0; i < num_kept; ++i)
            memset(&svs.clients[kept[i].slot].netchan, 0, sizeof(netchan_t));
        fail_map_start();
        return;
    }
    SV_RejoinReset(true);

    SV_FreeLoadingScreen();
    // Has to come before the memset, which would lose the only pointer to the table.
    free(sv.baselines);
    memset(&sv, 0, sizeof(sv));
    SV_ResetConfigStringNotices();
    if (Online_IsHost())
        Online_CloseAdmission();
    sv.state = ss_loading;
    SV_SetConfigStringText(CS_MAPNAME, map);
    sv.cs_sent[CS_MAPNAME] = 0;
    // The memset wiped this descriptor together with its storage, so it must be set up again
    // before the module writes messages during loading.
    SZ_Init(&sv.multicast, sv.multicast_buf, MULTICAST_SIZE);
    SV_SetConfigStringText(CS_MAXCLIENTS, "");

    const int bound = std::min(ge->max_clients, MAX_CLIENTS);
    for (int i = 0; i < num_kept; ++i) {
        const kept_client_t &k = kept[i];
        client_t &cl = svs.clients[k.slot];
        // The module may allow fewer clients than the lobby held. One beyond the bound is not
        // reconnected, and its spared channel is cleared.
        if (k.slot >= bound) {
            memset(&cl.netchan, 0, sizeof(netchan_t));
            continue;
        }
        cl.state = cs_connected;
        cl.netchan.remote_address = k.address;
        cl.player = k.player;
        cl.lobby_slot = k.lobby_slot;
        cl.challenge = k.challenge;
        memcpy(cl.userinfo, k.userinfo, sizeof(cl.userinfo));
        memcpy(cl.name, k.name, sizeof(cl.name));
        // Frames from before the map change are no base for the new one, so the first frame goes
        // out whole.
        cl.delta_frame = -1;
        cl.last_message = svs.realtime;
        SV_InitClientMessage(&cl);
        Netchan_OutOfBandPrint(NS_SERVER, &cl.netchan.remote_address, "client_connect %d", QLM_PROTOCOL_VERSION);
        // This is the highest used slot plus one, not a head count: clients in slots 0 and 3 give
        // 4. Loops over it must check each client's state.
        svs.num_clients = std::max(svs.num_clients, static_cast<uint32_t>(k.slot + 1));
    }
    if (num_kept == 0 && !Com_IsDedicated())
        SV_ClientConnect();

    // The presentation and loading screen come before LoadMap, so that clients have something to
    // show during the long load.
    if (!ge->LoadPresentation(map)) {
        fprintf(stderr, "SV_Map: loading presentation failed for %s\n", map);
        fail_map_start();
        return;
    }
    if (!SV_BuildLoadingScreen()) {
        fail_map_start();
        return;
    }
    for (uint32_t i = 0; i < svs.num_clients; ++i) {
        client_t &cl = svs.clients[i];
        if (cl.state == cs_connected || cl.state == cs_spawned)
            SV_SendLoadingScreen(&cl);
    }
    if (!Com_IsDedicated())
        CL_LoadingFrame();

    if (!ge->LoadMap(map, Com_PumpMapPresentation)) {
        fprintf(stderr, "SV_Map: map load failed\n");
        fail_map_start();
        return;
    }

    uint32_t crc = 0;
    if (!map_checksum(map, &crc)) {
        fprintf(stderr, "SV_Map: cannot read %s for its checksum\n", map);
        fail_map_start();
        return;
    }
    SV_SetConfigStringText(CS_MAXCLIENTS, va("%d", ge->max_clients));
    SV_SetConfigStringText(CS_MAPCHECKSUM, va("%u", crc));
    sv.cs_sent[CS_MAXCLIENTS] = 1;
    sv.cs_sent[CS_MAPCHECKSUM] = 1;
    // The lobby record outlives the start only if the map was started from an active lobby.
    if (!lobby_active)
        svs.lobby = {};
    // Must follow LoadMap, which creates the entities whose starting states are recorded. Only
    // then does the state become ss_game.
    SV_CreateBaseline();
    sv.state = ss_game;
    // The first frame is due now, so the time spent loading is not made up with extra frames.
    sv.next_frame_time = svs.realtime;
    if (!Com_IsDedicated())
        Cbuf_CopyToDefer();
    fprintf(stderr, "Server initialized.\n\n");
}
