// Map transfer: the lobby map served in windows of "mapdata" packets to connected clients that
// ask with "getmap", their "mapready" and "mapprogress" reports, and the announcements of them.
//
// The map stays open between requests, so a whole download opens and checksums the file once.
// A client asks at most 64 times a second (one request a frame); more requests are ignored.
#include "server/sv_local.h"

#include "common/files.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kMaxServed = 2147483647u;
// Must hold the largest window that SV_MapTransferRequest reads, the one for online peers.
constexpr uint32_t kScratch = 144896;
constexpr uint32_t kRequestsPerSecond = 64;

// One open file shared by all clients. The name, stream and checksum belong together and are valid
// only while `open` is set.
struct map_transfer_t {
    char map[256];
    fs_stream_t stream;
    bool open;
    uint32_t crc;
};
map_transfer_t sv_mapxfer;
uint8_t window_scratch[kScratch];

// Requests taken per client slot in the current second.
struct request_meter_t {
    uint32_t second_start;
    uint32_t count;
};
request_meter_t meters[MAX_CLIENTS];

const char *served_map() {
    return sv.state == ss_lobby && svs.lobby.active ? svs.lobby.map : sv.configstrings[CS_MAPNAME];
}

bool connected(const client_t &cl) { return cl.state == cs_connected || cl.state == cs_spawned; }

// Counts in fixed seconds that start with a request: after 64 requests from 5000 on, the slot is
// refused until 6000. The unsigned subtraction stays right when realtime wraps around.
bool take_request(int slot) {
    request_meter_t &m = meters[slot];
    if (m.count == 0 || svs.realtime - m.second_start >= 1000) {
        m.second_start = svs.realtime;
        m.count = 0;
    }
    if (m.count >= kRequestsPerSecond)
        return false;
    ++m.count;
    return true;
}

void send_chunk(const netadr_t *to, uint32_t total, uint32_t crc, uint32_t offset, const uint8_t *data,
                uint16_t length) {
    // The 8-byte tag, then 14 bytes of header (three 32-bit words and a 16-bit length, low byte
    // first), then the data, which must not exceed 1200 bytes. The word 0x12345678 goes out as 78
    // 56 34 12.
    uint8_t packet[8 + 14 + 1200];
    memcpy(packet, "mapdata\n", 8);
    const uint32_t words[3] = {total, crc, offset};
    uint8_t *p = packet + 8;
    for (uint32_t w : words) {
        p[0] = static_cast<uint8_t>(w);
        p[1] = static_cast<uint8_t>(w >> 8);
        p[2] = static_cast<uint8_t>(w >> 16);
        p[3] = static_cast<uint8_t>(w >> 24);
        p += 4;
    }
    p[0] = static_cast<uint8_t>(length);
    p[1] = static_cast<uint8_t>(length >> 8);
    p += 2;
    // The empty reply passes a null pointer, which memcpy must not be given even for zero bytes.
    if (length)
        memcpy(p, data, length);
    Netchan_OutOfBand(NS_SERVER, to, static_cast<uint32_t>(p - packet) + length, packet);
}

// Control characters of a peer's text turned into '?', for stderr.
void printable(const char *in, char *out, size_t size) {
    size_t n = 0;
    // One byte is kept for the terminator, so size must be at least 1; longer text is cut.
    for (; *in && n + 1 < size; ++in) {
        const unsigned char c = static_cast<unsigned char>(*in);
        out[n++] = c < 32 || c == 127 ? '?' : static_cast<char>(c);
    }
    out[n] = '\0';
}

}  // namespace

void SV_MapTransferReset() {
    if (sv_mapxfer.open)
        FS_CloseStream(&sv_mapxfer.stream);
    sv_mapxfer = {};
}

// Keeps the open file while the map name stays the same, ignoring case. For another map the old
// file is closed first, so a failure leaves nothing open.
bool SV_MapTransferLoad() {
    const char *map = served_map();
    if (!map[0])
        return false;
    if (sv_mapxfer.open && strcasecmp(sv_mapxfer.map, map) == 0)
        return true;
    SV_MapTransferReset();
    fs_stream_t stream{};
    bool ok = FS_OpenStream(map, &stream);
    uint32_t crc = 0;
    if (ok && stream.size > kMaxServed)
        ok = false;
    // An empty file is accepted with a checksum of 0, without being read.
    if (ok && stream.size > 0)
        ok = FS_CrcStream(&stream, &crc);
    if (!ok) {
        fprintf(stderr, "SV_MapTransfer: cannot serve %s (%u bytes, at most %u)\n", map, stream.size, kMaxServed);
        // The checks after opening can fail too, so the stream itself shows whether there is
        // something to close.
        if (stream.file || stream.member)
            FS_CloseStream(&stream);
        return false;
    }
    snprintf(sv_mapxfer.map, sizeof(sv_mapxfer.map), "%s", map);
    // The stream now belongs to sv_mapxfer, and SV_MapTransferReset closes it; the local copy must
    // not be closed.
    sv_mapxfer.stream = stream;
    sv_mapxfer.open = true;
    sv_mapxfer.crc = crc;
    fprintf(stderr, "SV_MapTransfer: serving %s (%u bytes, crc %08x)\n", map, stream.size, crc);
    return true;
}

void SV_MapTransferRequest(const netadr_t *from, uint32_t offset) {
    client_t *cl = nullptr;
    for (uint32_t i = 0; i < svs.num_clients && !cl; ++i)
        if (connected(svs.clients[i]) && NET_CompareAdr(&svs.clients[i].netchan.remote_address, from))
            cl = &svs.clients[i];
    // An address that matches no connected client gets no reply, and only matched clients use up
    // their request allowance.
    if (!cl || !take_request(SV_ClientIndex(cl)))
        return;
    const bool online = from->type == NA_ONLINE;
    const uint32_t chunk = online ? 1132 : 1200;
    // Whole numbers of chunks: 128 of 1132 bytes online, 32 of 1200 otherwise.
    const uint32_t window = online ? 144896 : 38400;

    const bool open = SV_MapTransferLoad();
    const uint32_t size = sv_mapxfer.stream.size;
    if (open && offset < size) {
        // With a size of 100000 and an offset of 76800, 23200 bytes remain: 19 chunks of 1200 and
        // a last one of 400.
        const uint32_t length = std::min(window, size - offset);
        if (FS_ReadStream(&sv_mapxfer.stream, offset, window_scratch, length)) {
            for (uint32_t done = 0; done < length; done += chunk) {
                const uint32_t n = std::min(chunk, length - done);
                send_chunk(from, size, sv_mapxfer.crc, offset + done, window_scratch + done, static_cast<uint16_t>(n));
            }
            return;
        }
    }
    // Nothing is left at or past the end, so the request goes unanswered; this is not a failure
    // and the file stays open.
    if (open && offset >= size)
        return;
    if (open)
        fprintf(stderr, "SV_MapTransfer: cannot read %s at %u\n", sv_mapxfer.map, offset);
    // Closing after a failed read makes the next request open the file afresh. The client gets a
    // packet with all header fields zero instead of data.
    SV_MapTransferReset();
    send_chunk(from, 0, 0, 0, nullptr, 0);
}

void SV_MapTransferAnnounce(client_t *cl, const char *text) {
    char line[80 + 1 + 256];
    snprintf(line, sizeof(line), "%s %s", cl && cl->name[0] ? cl->name : "A player", text);
    fprintf(stderr, "SV_MapTransfer: %s\n", line);
    SV_LobbyBroadcastChatFrom(SV_LobbyHostSender(), "Host", line);
}

void SV_MapReady_f(client_t *cl, int argc, char **argv) {
    if (argc < 3)
        return;
    const uint32_t crc = static_cast<uint32_t>(strtoul(argv[1], nullptr, 16));
    char path[256];
    // The path is the rest of the command joined together, since it may contain spaces.
    SV_JoinArguments(argc, argv, 2, path, sizeof(path));
    const char *map = served_map();
    if (strcasecmp(path, map) != 0) {
        char shown[256];
        printable(path, shown, sizeof(shown));
        fprintf(stderr, "SV_MapTransfer: a player has %s, not the lobby map %s\n", shown, map);
        return;
    }
    if (!SV_MapTransferLoad())
        return;
    // Only a matching checksum records the map for this client; a mismatch clears the name and
    // leaves the percentage as it was.
    if (crc == sv_mapxfer.crc) {
        snprintf(cl->map, sizeof(cl->map), "%s", path);
        cl->map_percent = 100;
        SV_MapTransferAnnounce(cl, "has the map.");
        SV_LobbyBroadcastSetup();
    } else {
        cl->map[0] = '\0';
        SV_MapTransferAnnounce(cl, "has a different version of this map and cannot join the game.");
    }
}

void SV_MapProgress_f(client_t *cl, int argc, char **argv) {
    if (argc < 2)
        return;
    const long value = std::clamp(strtol(argv[1], nullptr, 10), 0L, 100L);
    // Announces only when the report falls in another quarter than the last stored one: after 26,
    // a 30 is ignored and a 50 goes out. While the stored value is 0, every report passes. An
    // ignored report is not stored.
    if (value / 25 == cl->map_percent / 25 && cl->map_percent != 0)
        return;
    cl->map_percent = static_cast<int32_t>(value);
    char text[64];
    snprintf(text, sizeof(text), "is downloading the map: %u%%", static_cast<unsigned>(value));
    SV_MapTransferAnnounce(cl, text);
}
