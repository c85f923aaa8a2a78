// The loading screen: the module's layer-12 layout, compressed once at map start and sent to
// every client in chunks together with the configstrings it needs.
#include "server/sv_local.h"

#include "common/common.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Compresses the layout the module left in sv.multicast and delivers it to clients behind the
// configstrings it refers to. SV_BuildLoadingScreen has to succeed first, because it fills
// sv.loading_screen and the pool counts that both senders read. SV_SendLoadingScreen then pushes
// everything at once, or for an NA_IP client arms the feed_ fields, from which
// SV_FeedLoadingScreen sends one reliable block per acknowledgement. Both paths keep one order:
// configstrings, chunks, mirror. SV_PublishLoadingProgress works apart from this and turns the
// clients' percentages into one configstring.
struct loading_pool_t {
    int base;
    int size;
};
// Each size ends its pool exactly where the next configstring range starts, such as CS_MODELS 32 +
// 512 = CS_SOUNDS 544, so a scan cannot run into a neighbour.
constexpr loading_pool_t loading_pools[3] = {{CS_MODELS, 512}, {CS_IMAGES, 2048}, {CS_FONTS, 256}};

// One opcode byte and three 4-byte longs, as write_chunk puts them; the two must change together.
constexpr uint32_t kChunkHeader = 13;
// A further pair takes at most 14 characters with its space, so from 223 it still fits
// MAX_CS_LENGTH.
constexpr size_t kProgressMax = 223;  // the text stops after the pair that passes this

}  // namespace

uint32_t SV_ClientMessageLimit(const client_t *cl) {
    const uint32_t capacity = cl->netchan.message.maxsize;
    switch (cl->netchan.remote_address.type) {
    case NA_IP:
        return std::min<uint32_t>(capacity, 1392);
    case NA_ONLINE:
        return std::min<uint32_t>(capacity, 1400);
    default:
        return capacity;
    }
}

// The bytes one signon or loading message may take: a loopback message is whole, a network
// peer's is cut to its datagram minus the reliable data that rides in the next packet.
uint32_t SV_SignonBudget(client_t *cl) {
    const uint32_t type = cl->netchan.remote_address.type;
    if (type != NA_IP && type != NA_ONLINE)
        return cl->netchan.message.maxsize;
    const uint32_t budget = SV_ClientMessageLimit(cl);
    const sizebuf_t *reliable = Netchan_Reliable(&cl->netchan);
    // A block already in flight is what gets resent, so it counts before newly queued reliable
    // data. With 400 bytes riding, an NA_IP peer keeps 1392 - 400 = 992.
    const uint32_t riding = cl->netchan.reliable_length ? cl->netchan.reliable_length : reliable->cursize;
    // The subtraction is unsigned and would wrap to a huge budget without this test.
    return budget > riding ? budget - riding : 0;
}

// The zero size doubles as the "not built" mark that SV_SendLoadingScreen tests.
void SV_FreeLoadingScreen() {
    free(sv.loading_screen);
    sv.loading_screen = nullptr;
    sv.loading_screen_capacity = 0;
    sv.loading_screen_size = 0;
}

bool SV_BuildLoadingScreen() {
    const sizebuf_t &m = sv.multicast;
    if (m.overflowed || m.cursize <= 7 || m.data[0] != svc_layout || m.data[1] != 12) {
        fprintf(stderr, "SV_BuildLoadingScreen: missing loading layout\n");
        return false;
    }
    // Freed only after the checks, so a missing layout leaves an earlier screen in place.
    SV_FreeLoadingScreen();
    // Leaves out the svc_layout byte; the layer byte 12 stays as the first byte of the compressed
    // data.
    const uLong source = m.cursize - 1;
    // The worst-case size goes in as capacity, and compress2 overwrites it with the length really
    // used.
    uLongf size = compressBound(source);
    sv.loading_screen = static_cast<uint8_t *>(malloc(size));
    int code = sv.loading_screen ? compress2(sv.loading_screen, &size, m.data + 1, source, 9) : Z_MEM_ERROR;
    if (code != Z_OK || size > LOADING_SCREEN_MAX) {
        fprintf(stderr, "SV_BuildLoadingScreen: layout exceeds message limit or compression failed (%d)\n",
                code == Z_OK ? 0 : code);
        SV_FreeLoadingScreen();
        return false;
    }
    sv.loading_screen_capacity = static_cast<uint32_t>(compressBound(source));
    sv.loading_screen_size = static_cast<uint32_t>(size);
    for (int p = 0; p < 3; ++p) {
        // Entry 0 of a pool is not used, so three names give a count of 4 and an empty pool gives
        // 1. The first gap ends the run.
        int count = 1;
        while (count < loading_pools[p].size && sv.configstrings[loading_pools[p].base + count][0])
            ++count;
        sv.loading_pool_counts[p] = static_cast<uint16_t>(count);
    }
    // The layout has been consumed here and must not go out again with the next multicast.
    SZ_Clear(&sv.multicast);
    return true;
}

namespace {

constexpr int kFixedSlots[3] = {CS_MAPNAME, CS_LOADING_LAYOUT, CS_MAXCLIENTS};

// The configstrings a loading screen carries: the fixed slots, then each pool's leading run.
uint32_t loading_configstring_count() {
    // Pool counts of 4, 1 and 3 give 3 + 3 + 0 + 2 = 8 items.
    uint32_t n = 3;
    for (int p = 0; p < 3; ++p)
        n += sv.loading_pool_counts[p] > 1 ? sv.loading_pool_counts[p] - 1u : 0u;
    return n;
}

// Turns a running item number into a configstring index, or -1 past the end. With counts 4, 1 and
// 3, item 6 becomes 3, passes the first two pools and lands on CS_FONTS + 1.
int loading_configstring(uint32_t item) {
    if (item < 3)
        return kFixedSlots[item];
    item -= 3;
    for (int p = 0; p < 3; ++p) {
        const uint32_t n = sv.loading_pool_counts[p] > 1 ? sv.loading_pool_counts[p] - 1u : 0u;
        if (item < n)
            return loading_pools[p].base + 1 + static_cast<int>(item);
        item -= n;
    }
    return -1;
}

// One svc_loading_screen chunk of at most `room` bytes with its header; 0 when none fits.
uint32_t write_chunk(sizebuf_t *msg, uint32_t offset, uint32_t room) {
    // At least one payload byte must fit; this also keeps the subtraction below from wrapping.
    if (msg->cursize + kChunkHeader >= room)
        return 0;
    const uint32_t chunk = std::min(sv.loading_screen_size - offset, room - msg->cursize - kChunkHeader);
    MSG_WriteByte(msg, svc_loading_screen);
    MSG_WriteLong(msg, static_cast<int32_t>(sv.loading_screen_size));
    MSG_WriteLong(msg, static_cast<int32_t>(offset));
    MSG_WriteLong(msg, static_cast<int32_t>(chunk));
    MSG_Write(msg, sv.loading_screen + offset, chunk);
    return chunk;
}

}  // namespace

void SV_FeedLoadingScreen(client_t *cl) {
    if (!cl->feed_active)
        return;
    netchan_t *chan = &cl->netchan;
    sizebuf_t *reliable = Netchan_Reliable(chan);
    if (reliable->cursize || chan->reliable_length)
        return;  // one block at a time: the last one has not been acknowledged yet
    const uint32_t budget = SV_SignonBudget(cl);
    const uint32_t strings = loading_configstring_count();
    while (cl->feed_active) {
        if (cl->feed_item < strings) {
            const int index = loading_configstring(cl->feed_item);
            // An item that does not fit stays at feed_item and opens the next block.
            if (reliable->cursize + SV_ConfigStringWireSize(index) > budget)
                break;
            SV_WriteConfigString(reliable, index);
            ++cl->feed_item;
        } else if (cl->feed_offset < sv.loading_screen_size) {
            const uint32_t chunk = write_chunk(reliable, cl->feed_offset, budget);
            if (!chunk)
                break;
            cl->feed_offset += chunk;
        } else if (cl->feed_mirror[0]) {
            // The 2 covers the opcode and the terminating NUL.
            if (reliable->cursize + strlen(cl->feed_mirror) + 2 > budget)
                break;
            MSG_WriteByte(reliable, svc_mirror);
            MSG_WriteString(reliable, cl->feed_mirror);
            // An empty mirror marks it as sent, so the next pass ends the feed.
            cl->feed_mirror[0] = '\0';
        } else {
            cl->feed_active = 0;
        }
    }
    if (reliable->cursize)
        Netchan_Transmit(NS_SERVER, chan);
}

void SV_SendLoadingScreen(client_t *cl, const char *mirror) {
    if (!sv.loading_screen_size) {
        Com_Error(1, "Missing initial loading presentation");
        return;
    }
    netchan_t *chan = &cl->netchan;
    sizebuf_t *msg = &chan->message;
    // Earlier data leaves first, which keeps its order and frees the message for the screen.
    if (msg->cursize)
        Netchan_Transmit(NS_SERVER, chan);
    if (chan->remote_address.type == NA_IP) {
        // Over a lossy link the screen travels in the reliable stream, a block per acknowledgement.
        cl->feed_active = 1;
        cl->feed_item = 0;
        cl->feed_offset = 0;
        snprintf(cl->feed_mirror, sizeof(cl->feed_mirror), "%s", mirror ? mirror : "");
        SV_FeedLoadingScreen(cl);
        return;
    }
    for (int index : kFixedSlots)
        SV_WriteConfigString(msg, index);
    for (uint32_t item = 3; item < loading_configstring_count(); ++item) {
        const int index = loading_configstring(item);
        // The budget is read anew each time because the riding reliable data can change with a
        // transmit.
        if (SV_SignonBudget(cl) < SV_ConfigStringWireSize(index) + msg->cursize)
            Netchan_Transmit(NS_SERVER, chan);
        SV_WriteConfigString(msg, index);
    }
    for (uint32_t offset = 0; offset < sv.loading_screen_size;) {
        const uint32_t room = std::min<uint32_t>(SV_SignonBudget(cl), LOADING_SCREEN_MAX - 1);
        if (msg->cursize + kChunkHeader >= room)
            Netchan_Transmit(NS_SERVER, chan);
        const uint32_t chunk = write_chunk(msg, offset, room);
        // Without progress the offset would stand still and the loop would not end; the mirror is
        // not sent either.
        if (!chunk) {
            fprintf(stderr, "SV_SendLoadingScreen: no room for a chunk to %s\n", NET_AdrToString(&chan->remote_address));
            return;
        }
        Netchan_Transmit(NS_SERVER, chan);
        offset += chunk;
    }
    if (mirror) {
        MSG_WriteByte(msg, svc_mirror);
        MSG_WriteString(msg, mirror);
        Netchan_Transmit(NS_SERVER, chan);
    }
}

// Builds text such as "0:45 1:100", player then percent, and does so only while a running game
// still waits for loaders.
void SV_PublishLoadingProgress() {
    if (sv.state != ss_game || sv.all_loaded)
        return;
    char text[MAX_CS_LENGTH] = "";
    size_t length = 0;
    for (uint32_t i = 0; i < svs.num_clients && length <= kProgressMax; ++i) {
        const client_t &cl = svs.clients[i];
        if (cl.state != cs_connected && cl.state != cs_spawned)
            continue;
        const unsigned player = cl.player >= MAX_CLIENTS || cl.player < 0 ? 0u : static_cast<unsigned>(cl.player);
        const unsigned percent = cl.state == cs_spawned ? 100u : static_cast<unsigned>(cl.loading_percent);
        const int n = snprintf(text + length, sizeof(text) - length, "%s%u:%u", length ? " " : "", player, percent);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(text) - length)
            break;
        length += static_cast<size_t>(n);
    }
    // An unchanged text is not set again, which spares the clients a needless update.
    if (strcmp(text, sv.configstrings[CS_LOADING_PROGRESS]) != 0)
        SV_SetConfigStringText(CS_LOADING_PROGRESS, text);
}
