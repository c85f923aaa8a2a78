// The probe client as a library: qlm_probe runs it on its own schedule, the online_check driver
// one step per main-loop iteration over an online peer address. What it does and prints is
// described in tools/qlm_probe.cpp.
#pragma once

#include "common/cmodel.h"
#include "common/msg.h"
#include "common/msg_delta.h"
#include "common/net.h"
#include "common/netchan.h"
#include "common/protocol.h"
#include "platform/sys_console.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qlm_probe {


using Clock = std::chrono::steady_clock;

// Sent with each connect. A reply that repeats a challenge is told from one without it by its word
// count, not by this value; see handle_oob.
constexpr uint32_t kChallenge = 1234;
// Gap between repeats of an unanswered connect or --oob request.
constexpr int kResendMs = 500;
constexpr int kAckMs = 50;
// After the signon the run stays up this long, so that replies to the --cmd texts can still arrive
// and be printed before it ends with 0. With --frames this limit does not apply.
constexpr int kSettleMs = 1000;
constexpr uint32_t kMapWindow = 38400;  // what a server answers one "getmap" of an IPv4 client with
constexpr uint32_t kOnlineMapWindow = 144896;  // and of an online peer
constexpr int kPrecacheMs = 150;  // what loading the map's assets takes a real client, at least

// A value of -1 in silent_after, nodelta_at and frames means the option is off. Zero is a real
// setting: frames = 0 ends the run at its first step. timeout and silent_after are milliseconds on
// the clock of elapsed_ms.
struct options_t {
    std::string server, name = "Probe", oob;
    std::vector<std::string> cmds;
    bool stop_before_begin = false;
    int silent_after = -1;
    int drop = 0;
    int timeout = 10000;
    bool no_ack = false;
    int nodelta_at = -1;
    int frames = -1;
    bool getmap = false;
    std::string mapready_crc, mapready_path;
    std::string rejoin_game, rejoin_token;
    std::vector<std::string> progress;
};

// Frame n is kept in slot n % 16, so a delta base can be found only until the frame sixteen later
// takes its slot.
constexpr int kFrameBackup = 16;
constexpr int kMaxEntities = 16384;

// A slot counts as a base only if valid is set and framenum is the number asked for, because
// frames 4, 20 and 36 share one slot.
struct probe_frame_t {
    bool valid = false;
    uint32_t framenum = 0;
    player_state_t ps;
    std::vector<entity_state_t> entities;  // ascending numbers
};

// Do not copy or move a probe_t once it is connected: chan.message is set up over
// chan.message_buf, which lies inside the struct itself.
struct probe_t {
    options_t opt;
    netadr_t server{};
    netchan_t chan{};
    bool connected = false;
    bool done = false;  // signon ended or stopped: the commands are out
    Clock::time_point start = Clock::now(), done_at;
    uint32_t largest = 0;  // the largest datagram that arrived
    // The fixed seed makes --drop lose the same packets of the sequence in each run, provided the
    // packets arrive in the same order.
    std::mt19937 random{12345};
    // Indexed by entity number and filled by svc_spawnbaseline. An entity that the delta base
    // lacks starts from its entry here.
    std::vector<entity_state_t> baselines = std::vector<entity_state_t>(kMaxEntities);
    std::array<probe_frame_t, kFrameBackup> frames;
    int frames_read = 0;
    uint32_t packet_bytes = 0;  // of the packet being read
    // The download of --getmap: bytes so far, where the window asked for ends.
    std::vector<uint8_t> map;
    uint32_t map_total = 0, map_crc = 0, window_start = 0, window_end = 0;  // window_end 0: not yet known
    bool map_asked = false, map_done = false;
    bool rejected = false;  // the server refused the connect
    bool replied = false;
    // Both are times in the milliseconds of elapsed_ms.
    int last_send = 0, last_ack = 0;
};

// Counts from the construction of the probe_t, not from Probe_Begin, so time spent between the two
// already uses up --timeout and --silent-after.
inline int elapsed_ms(const probe_t &p) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.start).count());
}

// Options from argv[first] on; false when they do not parse or name no server.
inline bool parse_options(int argc, char **argv, options_t *o, int first = 1) {
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        // Guards the argv[++i] reads below. An option that comes last without its value matches no
        // branch and ends in the final "return false".
        const bool has_value = i + 1 < argc;
        if (a == "--stop-before-begin")
            o->stop_before_begin = true;
        else if (a == "--server" && has_value)
            o->server = argv[++i];
        else if (a == "--name" && has_value)
            o->name = argv[++i];
        else if (a == "--cmd" && has_value)
            o->cmds.push_back(argv[++i]);
        else if (a == "--oob" && has_value)
            o->oob = argv[++i];
        else if (a == "--silent-after" && has_value)
            o->silent_after = atoi(argv[++i]);
        else if (a == "--drop" && has_value)
            o->drop = atoi(argv[++i]);
        else if (a == "--timeout" && has_value)
            o->timeout = atoi(argv[++i]);
        else if (a == "--no-ack")
            o->no_ack = true;
        else if (a == "--nodelta-at" && has_value)
            o->nodelta_at = atoi(argv[++i]);
        else if (a == "--frames" && has_value)
            o->frames = atoi(argv[++i]);
        else if (a == "--getmap")
            o->getmap = true;
        else if (a == "--mapready" && i + 2 < argc) {
            o->mapready_crc = argv[++i];
            o->mapready_path = argv[++i];
        } else if (a == "--rejoin" && i + 2 < argc) {
            o->rejoin_game = argv[++i];
            o->rejoin_token = argv[++i];
        } else if (a == "--mapprogress" && has_value)
            o->progress.push_back(argv[++i]);
        else
            return false;
    }
    return !o->server.empty();
}

// Puts the commands into the channel's reliable buffer in the given order and transmits once, so a
// group leaves together and without waiting for the periodic transmit in Probe_Step.
inline void send_reliable(probe_t &p, const std::vector<std::string> &commands) {
    sizebuf_t *reliable = Netchan_Reliable(&p.chan);
    for (const std::string &c : commands) {
        MSG_WriteByte(reliable, clc_stringcmd);
        MSG_WriteString(reliable, c.c_str());
    }
    Netchan_Transmit(NS_CLIENT, &p.chan);
}

// Starts the settle time and, with --no-ack, ends the periodic transmits. The --cmd texts still go
// out, because send_reliable transmits by itself.
inline void finish_signon(probe_t &p) {
    p.done = true;
    p.done_at = Clock::now();
    if (!p.opt.cmds.empty())
        send_reliable(p, p.opt.cmds);
}

// The first line holds the protocol version and the challenge, the second the backslash-separated
// key and value pairs. The token alone decides whether the rejoin keys are added.
inline void send_connect(probe_t &p) {
    if (!p.opt.rejoin_token.empty())
        Netchan_OutOfBandPrint(NS_CLIENT, &p.server, "connect %d %u\n\\name\\%s\\game\\%s\\rejoin\\%s",
                               QLM_PROTOCOL_VERSION, kChallenge, p.opt.name.c_str(), p.opt.rejoin_game.c_str(),
                               p.opt.rejoin_token.c_str());
    else
        Netchan_OutOfBandPrint(NS_CLIENT, &p.server, "connect %d %u\n\\name\\%s", QLM_PROTOCOL_VERSION, kChallenge,
                               p.opt.name.c_str());
}

// The order of the tests matters: a refusal ends any run, then a lone --oob request is finished by
// whatever came back, and only then is a connect answer considered. For the later lobby start the
// text must hold exactly one space: "client_connect x" qualifies, "client_connect x 1234" does
// not.
inline void handle_oob(probe_t &p, const char *text) {
    printf("oob %s\n", text);
    if (strncmp(text, "client_reject ", 14) == 0) {
        p.rejected = true;
        return;
    }
    if (!p.opt.oob.empty()) {
        p.done = true;  // the reply to a lone request is all there is
        return;
    }
    if (!p.connected && strncmp(text, "client_connect", 14) == 0) {
        p.connected = true;
        // The assignment wipes the whole channel, so the address and the message buffer have to be
        // set after it and before the first send_reliable.
        p.chan = netchan_t{};
        p.chan.remote_address = p.server;
        SZ_Init(&p.chan.message, p.chan.message_buf, MAX_MSGLEN);
        Netchan_Reset(&p.chan);
        // "new" leads and the map reports follow it in the same message, progress values in
        // command-line order and "mapready" last.
        std::vector<std::string> first = {"new"};
        for (const std::string &percent : p.opt.progress)
            first.push_back("mapprogress " + percent);
        if (!p.opt.mapready_crc.empty())
            first.push_back("mapready " + p.opt.mapready_crc + " \"" + p.opt.mapready_path + "\"");
        send_reliable(p, first);
    } else if (p.connected && strchr(text, ' ') && !strchr(strchr(text, ' ') + 1, ' ') &&
               strncmp(text, "client_connect ", 15) == 0) {
        // Without a challenge: the lobby's game started, so sign on over the same channel. A
        // repeated answer to a resent connect carries the challenge and changes nothing.
        send_reliable(p, {"new"});
    }
}

// Starts a window at offset. The end goes back to 0 because it depends on the file's total size,
// which handle_mapdata learns from the first packet of the reply. The text is sent without its
// terminating NUL.
inline void ask_map(probe_t &p, uint32_t offset) {
    char text[64];
    snprintf(text, sizeof(text), "getmap %d %u", QLM_PROTOCOL_VERSION, offset);
    Netchan_OutOfBand(NS_CLIENT, &p.server, static_cast<uint32_t>(strlen(text)), text);
    p.map_asked = true;
    p.window_start = offset;
    p.window_end = 0;
}

// Little-endian: the bytes 00 96 00 00 give 0x9600, which is 38400. The top byte is cast first so
// that its shift does not reach the sign bit of an int.
inline uint32_t read_u32(const uint8_t *b) {
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// One "mapdata" packet after its prefix; asks for the next window once this one is whole.
inline void handle_mapdata(probe_t &p, const uint8_t *data, uint32_t size) {
    // The header takes 22 bytes: the eight of "mapdata\n", three 32-bit values at 8, 12 and 16,
    // and a 16-bit length at 20. File data starts at 22.
    if (size < 22) {
        printf("mapdata short packet %u\n", size);
        return;
    }
    const uint32_t total = read_u32(data + 8), crc = read_u32(data + 12), offset = read_u32(data + 16);
    const uint32_t length = data[20] | (data[21] << 8);
    printf("mapdata total=%u crc=%08x offset=%u len=%u\n", total, crc, offset, length);
    // Only the packet that continues the file exactly where p.map ends is stored. A repeated
    // packet, or one that skips ahead, is printed and then ignored, so p.map stays a gapless
    // prefix of the file.
    if (length != size - 22 || total == 0 || offset != p.map.size() || length > total - offset) {
        // A total of zero ends the download with nothing stored.
        if (total == 0)
            p.map_done = true;
        return;
    }
    // Fixed by the first packet stored from each window. For a file of 100000 bytes from an IPv4
    // server the windows end at 38400, 76800 and, cut to the total, 100000.
    if (p.window_end == 0)
        p.window_end = std::min<uint32_t>(
            p.window_start + (p.server.type == NA_ONLINE ? kOnlineMapWindow : kMapWindow), total);
    p.map_total = total;
    p.map_crc = crc;
    p.map.insert(p.map.end(), data + 22, data + 22 + length);
    if (p.map.size() == total) {
        // Computed over the assembled file and compared with the value in the header of the packet
        // that completed it.
        const uint32_t got = CM_Crc32(p.map.data(), p.map.size());
        printf("getmap done bytes=%u crc=%08x %s\n", total, got, got == crc ? "ok" : "mismatch");
        p.map_done = true;
    } else if (p.map.size() >= p.window_end) {
        ask_map(p, p.window_end);
    }
}

inline uint32_t remaining(const sizebuf_t *msg) { return msg->cursize - msg->readcount; }

// The bound is tested before the position moves, so a refused skip leaves the message where it
// was.
inline bool skip(sizebuf_t *msg, uint32_t bytes) {
    if (bytes > remaining(msg))
        return false;
    msg->readcount += bytes;
    return true;
}

// The game block: a u16 header (weather count, 0x2000 second weather list, 0x4000 terrain mask
// chunk, 0x8000 value list), then the lists it announces.
inline bool read_game_block(sizebuf_t *msg) {
    if (remaining(msg) < 2)
        return false;
    // The low 13 bits count records of 28 bytes. A header of 0x2003 means three of them, 84 bytes
    // to skip, and then a second list with a count of its own.
    const uint32_t header = static_cast<uint16_t>(MSG_ReadShort(msg));
    if (!skip(msg, (header & 0x1FFF) * 28))
        return false;
    if (header & 0x2000) {
        // The uint16_t step keeps a count above 32767 from turning into a huge unsigned number
        // through sign extension.
        const uint32_t count = static_cast<uint16_t>(MSG_ReadShort(msg));
        if (!skip(msg, count * 44))
            return false;
    }
    if (header & 0x8000) {
        const uint32_t count = static_cast<uint16_t>(MSG_ReadShort(msg));
        if (!skip(msg, count * 6))
            return false;
    }
    // With this bit set the end of the block cannot be found, so the frame is given up as a bad
    // game block.
    return !(header & 0x4000);  // the probe reads no terrain chunks
}

// One svc_frame with its player state and entities, applied over its base.
inline bool read_frame(probe_t &p, sizebuf_t *msg) {
    const uint32_t framenum = static_cast<uint32_t>(MSG_ReadLong(msg));
    const uint32_t time = static_cast<uint32_t>(MSG_ReadLong(msg));
    const int32_t delta = MSG_ReadLong(msg);
    printf("svc_frame frame=%u time=%u delta=%d\n", framenum, time, delta);
    const probe_frame_t *base = nullptr;
    // -1 marks a frame that stands alone. Otherwise the slot must still hold the very frame named:
    // delta 20 looks in slot 4, where frame 4 or 36 may be instead.
    if (delta != -1) {
        base = &p.frames[static_cast<uint32_t>(delta) % kFrameBackup];
        if (!base->valid || base->framenum != static_cast<uint32_t>(delta)) {
            printf("frame %u: delta base %d is not held\n", framenum, delta);
            return false;
        }
    }
    if (!read_game_block(msg)) {
        printf("frame %u: bad game block\n", framenum);
        return false;
    }
    // Built aside and stored only once the whole frame has been read, so a failed read leaves the
    // held frames untouched.
    probe_frame_t next;
    next.framenum = framenum;
    if (MSG_ReadByte(msg) != svc_playerinfo) {
        printf("frame %u: no player state\n", framenum);
        return false;
    }
    if (base)
        next.ps = base->ps;
    uint32_t mask = 0;
    int number = MSG_ReadPlayerBits(msg, &mask);
    MSG_ReadDeltaPlayerState(msg, &next.ps, number, mask);
    if (MSG_ReadByte(msg) != svc_packetentities) {
        printf("frame %u: no entities\n", framenum);
        return false;
    }
    // Gives old something to refer to when there is no base, so the merge below needs no special
    // case and no list is copied.
    static const std::vector<entity_state_t> none;
    const std::vector<entity_state_t> &old = base ? base->entities : none;
    // A merge of two ascending lists, with oi as the position in the old one. With 3, 7, 9 held,
    // and a message that removes 7 and adds 8, 3 is copied, 7 passed over, 8 built from its
    // baseline and 9 copied at the end: 3, 8, 9.
    size_t oi = 0;
    unsigned added = 0, changed = 0, removed = 0;
    int last = -1;
    for (;;) {
        if (remaining(msg) < 6) {
            printf("frame %u: entity list cut short\n", framenum);
            return false;
        }
        number = MSG_ReadEntityBits(msg, &mask);
        // A zero number together with a zero mask closes the list.
        if (mask == 0 && number == 0)
            break;
        // Numbers must rise strictly, or the merge would miss old entries it has already passed; a
        // duplicate is refused too. Starting last at -1 lets entity 0 come first. The upper bound
        // also keeps the index into baselines in range.
        if (number <= last || number < 0 || number >= kMaxEntities) {
            printf("frame %u: entity %d out of order\n", framenum, number);
            return false;
        }
        last = number;
        // Held entities that the message does not mention are carried over unchanged.
        while (oi < old.size() && old[oi].number < number)
            next.entities.push_back(old[oi++]);
        const bool held = oi < old.size() && old[oi].number == number;
        // A mask of just the top bit removes the entity: oi steps past it and nothing is copied.
        if (mask == 0x80000000u) {
            if (!held) {
                printf("frame %u: removal of entity %d it does not hold\n", framenum, number);
                return false;
            }
            ++oi, ++removed;
            continue;
        }
        entity_state_t s = held ? old[oi] : p.baselines[number];
        MSG_ReadDeltaEntity(msg, &s, number, mask);
        next.entities.push_back(s);
        if (held)
            ++oi, ++changed;
        else
            ++added;
    }
    // What is left of the old list lies beyond the last number in the message and is still
    // present.
    while (oi < old.size())
        next.entities.push_back(old[oi++]);
    printf("svc_packetentities add=%u change=%u remove=%u entities=%u\n", added, changed, removed,
           static_cast<unsigned>(next.entities.size()));
    printf("frame bytes=%u\n", p.packet_bytes);
    next.valid = true;
    // The base may sit in this same slot, when delta is sixteen frames back, so the store has to
    // wait until base and old are no longer needed.
    p.frames[framenum % kFrameBackup] = std::move(next);
    ++p.frames_read;
    // frames_read passes each value once, so "nodelta" is sent at most once; the default of -1 is
    // never reached.
    if (p.frames_read == p.opt.nodelta_at) {
        send_reliable(p, {"nodelta"});
        printf("sent nodelta\n");
    }
    return true;
}

// Prints and answers one sequenced packet; false on a message the probe cannot read.
inline bool handle_messages(probe_t &p, sizebuf_t *msg) {
    // Messages follow each other without a length, so each case has to consume exactly its own
    // fields. After an unknown kind the start of the next message cannot be found, which is why it
    // ends the run.
    while (msg->readcount < msg->cursize) {
        const int kind = MSG_ReadByte(msg);
        switch (kind) {
        case svc_nop:
            printf("svc_nop\n");
            break;
        case svc_print:
            printf("svc_print %s\n", MSG_ReadStringRef(msg));
            break;
        case svc_lobby_setup: {
            const std::string map = MSG_ReadStringRef(msg);
            MSG_ReadStringRef(msg);  // title
            MSG_ReadByte(msg);       // speed
            const int count = MSG_ReadByte(msg);
            const int local = MSG_ReadByte(msg);
            const uint32_t version = static_cast<uint32_t>(MSG_ReadLong(msg));
            printf("svc_lobby_setup map=%s local_slot=%u version=%u\n", map.c_str(), local, version);
            // Also stops at the end of the message, so a count larger than the data does not keep
            // it going.
            for (int i = 0; i < count && msg->readcount < msg->cursize; ++i) {
                int b[10];
                for (int &v : b)
                    v = MSG_ReadByte(msg);
                const std::string name = MSG_ReadStringRef(msg);
                printf("  slot %d visible=%d occupied=%d client=%d map_player=%d type=%d race=%d team=%d color=%d "
                       "difficulty=%d handicap=%d name=%s\n",
                       i, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], name.c_str());
            }
            break;
        }
        case svc_lobby_chat: {
            // Read ahead of the printf because the order in which call arguments are evaluated is
            // not fixed, and the flag comes before the text.
            const int own = MSG_ReadByte(msg);
            printf("svc_lobby_chat own=%d %s\n", own, MSG_ReadStringRef(msg));
            break;
        }
        case svc_disconnect:
            printf("svc_disconnect\n");
            // Whatever follows in this packet is left unread.
            p.done = true;
            return true;
        case svc_configstring: {
            const int index = MSG_ReadShort(msg);
            // This index carries 256 raw bytes in place of a string, so reading it as text would
            // lose the place of the next message.
            if (index == 5) {
                uint8_t raw[256];
                MSG_Read(msg, raw, sizeof(raw));
                printf("svc_configstring 5 <binary>\n");
            } else {
                printf("svc_configstring %d %s\n", index, MSG_ReadStringRef(msg));
            }
            break;
        }
        case svc_loading_screen: {
            const uint32_t total = static_cast<uint32_t>(MSG_ReadLong(msg));
            const uint32_t offset = static_cast<uint32_t>(MSG_ReadLong(msg));
            const uint32_t length = static_cast<uint32_t>(MSG_ReadLong(msg));
            // Compared with the bytes left rather than added to readcount, since a large length
            // could wrap the sum.
            if (length > msg->cursize - msg->readcount)
                return false;
            msg->readcount += length;
            printf("svc_loading_screen %u %u %u\n", total, offset, length);
            break;
        }
        case svc_spawnbaseline: {
            uint32_t mask = 0;
            const int number = MSG_ReadEntityBits(msg, &mask);
            entity_state_t s{};
            MSG_ReadDeltaEntity(msg, &s, number, mask);
            // A number out of range is not stored, but its fields were read above all the same, so
            // the next message starts at the right place.
            if (number >= 0 && number < kMaxEntities)
                p.baselines[number] = s;
            printf("svc_spawnbaseline %d\n", number);
            break;
        }
        case svc_mirror: {
            const std::string text = MSG_ReadStringRef(msg);
            printf("svc_mirror %s\n", text.c_str());
            // Other texts go straight back as commands. "precache" is the last step of the signon
            // and is answered with "begin" instead.
            if (text == "precache") {
                if (p.opt.stop_before_begin) {
                    printf("stopped before begin\n");
                    finish_signon(p);
                } else {
                    // Blocks the caller for the whole pause, also when it runs the probe one step
                    // at a time.
                    Sys_WaitReadable(nullptr, 0, kPrecacheMs);
                    // Sent before finish_signon so that the --cmd texts queue up behind it.
                    send_reliable(p, {"begin"});
                    printf("sent begin\n");
                    finish_signon(p);
                }
            } else {
                send_reliable(p, {text});
            }
            break;
        }
        case svc_rejoin: {
            const std::string game = MSG_ReadStringRef(msg);
            const std::string token = MSG_ReadStringRef(msg);
            printf("svc_rejoin game=%s token=%s name=%s\n", game.c_str(), token.c_str(), MSG_ReadStringRef(msg));
            break;
        }
        case svc_frame:
            if (!read_frame(p, msg))
                return false;
            break;
        default:
            printf("unknown message %d\n", kind);
            return false;
        }
    }
    return true;
}

// Opens what the address needs (a UDP socket unless it is an online peer); 0, else an exit code.
inline int Probe_Begin(probe_t &p) {
    NET_Init();
    if (!NET_StringToAdr(p.opt.server.c_str(), PORT_SERVER, &p.server)) {
        fprintf(stderr, "qlm_probe: bad server address %s\n", p.opt.server.c_str());
        return 3;
    }
    if (p.server.type != NA_ONLINE && !NET_OpenIP(NS_CLIENT)) {
        fprintf(stderr, "qlm_probe: no client socket\n");
        return 3;
    }
    // Makes the first step send its request at once: at time 0 the gap already measures 500 ms.
    p.last_send = -kResendMs;
    return 0;
}

// One step: requests, what has arrived, acknowledgements. -1 while the run goes on, else its exit
// code. wait_ms is how long to wait for packets first (a caller that paces itself passes 0).
inline int Probe_Step(probe_t &p, int wait_ms) {
    // Shared by all probes in the process, so steps must not overlap. A packet is a view into it
    // and has to be handled before the next NET_GetPacket.
    static uint8_t buffer[MAX_MSGLEN];
    const int now = elapsed_ms(p);
    // Checked first, so the timeout ends a silent run too. It counts as success if the server ever
    // replied.
    if (now >= p.opt.timeout)
        return p.replied ? 0 : 2;
    const bool silent = p.opt.silent_after >= 0 && now >= p.opt.silent_after;
    if (p.opt.frames >= 0 && p.frames_read >= p.opt.frames)
        return 0;
    // Runs stopped before "begin" or gone silent are left out: they hold on, usually until the
    // timeout.
    if (p.done && !p.opt.stop_before_begin && !silent && p.opt.frames < 0 &&
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.done_at).count() >= kSettleMs)
        return 0;
    if (p.done && !p.opt.oob.empty())
        return 0;
    if (p.opt.getmap && p.map_done && p.opt.frames < 0)
        return 0;  // with --frames the run goes on into the game
    if (p.rejected)
        return 0;
    if (p.opt.getmap && p.connected && !p.map_asked)
        ask_map(p, 0);
    // Nothing is read or sent from here on; the wait merely keeps the caller's loop from spinning.
    if (silent) {
        Sys_WaitReadable(nullptr, 0, wait_ms);
        return -1;
    }
    // Requests go again until answered: the server may not be listening yet.
    if (!p.connected && (p.opt.oob.empty() || !p.replied) && now - p.last_send >= kResendMs) {
        if (p.opt.oob.empty())
            send_connect(p);
        else
            Netchan_OutOfBand(NS_CLIENT, &p.server, static_cast<uint32_t>(p.opt.oob.size()), p.opt.oob.data());
        p.last_send = now;
    }
    if (wait_ms > 0) {
        const int socket = NET_Socket(NS_CLIENT);
        // Without a socket, as for an online peer, the count is 0 and this is a plain pause.
        Sys_WaitReadable(&socket, socket >= 0 ? 1 : 0, wait_ms);
    }
    netadr_t from{};
    sizebuf_t msg;
    SZ_Init(&msg, buffer, sizeof(buffer));
    while (NET_GetPacket(NS_CLIENT, &from, &msg) > 0) {
        // The view is copied and msg reset right away, so each "continue" below leaves msg ready
        // for the next packet.
        sizebuf_t packet = msg;
        SZ_Init(&msg, buffer, sizeof(buffer));
        // Taken before the address and drop tests, so it covers datagrams that are then ignored.
        p.largest = std::max(p.largest, packet.cursize);
        if (!NET_CompareAdr(&from, &p.server))
            continue;
        // With --drop 25 the draws 0 to 24 out of 0 to 99 lose the packet. Connectionless replies
        // are lost in the same way.
        if (p.opt.drop > 0 && static_cast<int>(p.random() % 100) < p.opt.drop)
            continue;
        // Four 0xff bytes mark a connectionless packet. Map data is picked out first because it is
        // binary; the rest is copied into a string, which adds the NUL that handle_oob needs.
        if (packet.cursize >= 4 && memcmp(packet.data, "\xff\xff\xff\xff", 4) == 0) {
            p.replied = true;
            if (packet.cursize >= 12 && memcmp(packet.data + 4, "mapdata\n", 8) == 0) {
                handle_mapdata(p, packet.data + 4, packet.cursize - 4);
                continue;
            }
            std::string text(reinterpret_cast<const char *>(packet.data) + 4, packet.cursize - 4);
            handle_oob(p, text.c_str());
            continue;
        }
        // An online peer's packets carry no channel header: they arrive whole and in order.
        if (!p.connected || (p.server.type == NA_IP && !Netchan_Process(&p.chan, &packet)))
            continue;
        p.replied = true;
        p.packet_bytes = packet.cursize;
        if (!handle_messages(p, &packet))
            return 3;
        fflush(stdout);
    }
    fflush(stdout);
    // Transmits even with nothing queued, as this carries the acknowledgements. The time is read
    // again because handling the packets may have included the pause before "begin".
    if (p.connected && !(p.opt.no_ack && p.done) && elapsed_ms(p) - p.last_ack >= kAckMs) {
        Netchan_Transmit(NS_CLIENT, &p.chan);
        p.last_ack = elapsed_ms(p);
    }
    return -1;
}

// The whole run on the probe's own schedule.
inline int Probe_Run(probe_t &p) {
    if (const int failed = Probe_Begin(p))
        return failed;
    for (;;) {
        // Waits up to 20 ms for a packet, which is also what paces the loop. Codes from 0 up end
        // the run.
        const int code = Probe_Step(p, 20);
        if (code >= 0)
            return code;
    }
}

}  // namespace qlm_probe
