// qlm_probe: a test client on the engine's own network code. It connects to a server, signs
// on by answering each svc_mirror on its reliable channel, and prints one line per message.
// Usage: qlm_probe --server HOST:PORT [--name NAME] [--cmd TEXT]... [--oob TEXT]
//                  [--stop-before-begin] [--silent-after MS] [--drop PERCENT] [--timeout MS]
// Before "begin" it takes a moment, as a client loading its assets would.
// --cmd texts go out together in one message when the signon ends (or stops before "begin");
// --oob sends one connectionless text and prints the reply; --drop loses that share of the
// packets that arrive; --silent-after stops all traffic after MS milliseconds.
// The last line gives the largest datagram that arrived. Exit codes: 0 done, 2 no reply,
// 3 protocol error.
#include "common/msg.h"
#include "common/msg_delta.h"
#include "common/net.h"
#include "common/netchan.h"
#include "common/protocol.h"
#include "platform/sys_console.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kChallenge = 1234;
constexpr int kResendMs = 500;
constexpr int kAckMs = 50;
constexpr int kSettleMs = 1000;
constexpr int kPrecacheMs = 150;  // what loading the map's assets takes a real client, at least

struct options_t {
    std::string server, name = "Probe", oob;
    std::vector<std::string> cmds;
    bool stop_before_begin = false;
    int silent_after = -1;
    int drop = 0;
    int timeout = 10000;
};

struct probe_t {
    options_t opt;
    netadr_t server{};
    netchan_t chan{};
    bool connected = false;
    bool done = false;  // signon ended or stopped: the commands are out
    Clock::time_point start = Clock::now(), done_at;
    uint32_t largest = 0;  // the largest datagram that arrived
    std::mt19937 random{12345};
};

int elapsed_ms(const probe_t &p) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.start).count());
}

bool parse_options(int argc, char **argv, options_t *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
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
        else
            return false;
    }
    return !o->server.empty();
}

void send_reliable(probe_t &p, const std::vector<std::string> &commands) {
    sizebuf_t *reliable = Netchan_Reliable(&p.chan);
    for (const std::string &c : commands) {
        MSG_WriteByte(reliable, clc_stringcmd);
        MSG_WriteString(reliable, c.c_str());
    }
    Netchan_Transmit(NS_CLIENT, &p.chan);
}

void finish_signon(probe_t &p) {
    p.done = true;
    p.done_at = Clock::now();
    if (!p.opt.cmds.empty())
        send_reliable(p, p.opt.cmds);
}

void send_connect(probe_t &p) {
    Netchan_OutOfBandPrint(NS_CLIENT, &p.server, "connect %d %u\n\\name\\%s", QLM_PROTOCOL_VERSION, kChallenge,
                           p.opt.name.c_str());
}

void handle_oob(probe_t &p, const char *text) {
    printf("oob %s\n", text);
    if (!p.opt.oob.empty()) {
        p.done = true;  // the reply to a lone request is all there is
        return;
    }
    if (!p.connected && strncmp(text, "client_connect", 14) == 0) {
        p.connected = true;
        p.chan = netchan_t{};
        p.chan.remote_address = p.server;
        SZ_Init(&p.chan.message, p.chan.message_buf, MAX_MSGLEN);
        Netchan_Reset(&p.chan);
        send_reliable(p, {"new"});
    }
}

// Prints and answers one sequenced packet; false on a message the probe cannot read.
bool handle_messages(probe_t &p, sizebuf_t *msg) {
    while (msg->readcount < msg->cursize) {
        const int kind = MSG_ReadByte(msg);
        switch (kind) {
        case svc_nop:
            printf("svc_nop\n");
            break;
        case svc_print:
            printf("svc_print %s\n", MSG_ReadStringRef(msg));
            break;
        case svc_disconnect:
            printf("svc_disconnect\n");
            p.done = true;
            return true;
        case svc_configstring: {
            const int index = MSG_ReadShort(msg);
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
            printf("svc_spawnbaseline %d\n", number);
            break;
        }
        case svc_mirror: {
            const std::string text = MSG_ReadStringRef(msg);
            printf("svc_mirror %s\n", text.c_str());
            if (text == "precache") {
                if (p.opt.stop_before_begin) {
                    printf("stopped before begin\n");
                    finish_signon(p);
                } else {
                    Sys_WaitReadable(nullptr, 0, kPrecacheMs);
                    send_reliable(p, {"begin"});
                    printf("sent begin\n");
                    finish_signon(p);
                }
            } else {
                send_reliable(p, {text});
            }
            break;
        }
        default:
            printf("unknown message %d\n", kind);
            return false;
        }
    }
    return true;
}

int run(probe_t &p) {
    NET_Init();
    if (!NET_OpenIP(NS_CLIENT)) {
        fprintf(stderr, "qlm_probe: no client socket\n");
        return 3;
    }
    if (!NET_StringToAdr(p.opt.server.c_str(), PORT_SERVER, &p.server)) {
        fprintf(stderr, "qlm_probe: bad server address %s\n", p.opt.server.c_str());
        return 3;
    }
    bool replied = false;
    int last_send = -kResendMs, last_ack = 0;

    static uint8_t buffer[MAX_MSGLEN];
    const int socket = NET_Socket(NS_CLIENT);
    for (;;) {
        const int now = elapsed_ms(p);
        if (now >= p.opt.timeout)
            return replied ? 0 : 2;
        const bool silent = p.opt.silent_after >= 0 && now >= p.opt.silent_after;
        if (p.done && !p.opt.stop_before_begin && !silent &&
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - p.done_at).count() >= kSettleMs)
            return 0;
        if (p.done && !p.opt.oob.empty())
            return 0;
        if (silent) {
            Sys_WaitReadable(nullptr, 0, 20);
            continue;
        }
        // Requests go again until answered: the server may not be listening yet.
        if (!p.connected && (p.opt.oob.empty() || !replied) && now - last_send >= kResendMs) {
            if (p.opt.oob.empty())
                send_connect(p);
            else
                Netchan_OutOfBand(NS_CLIENT, &p.server, static_cast<uint32_t>(p.opt.oob.size()), p.opt.oob.data());
            last_send = now;
        }
        Sys_WaitReadable(&socket, 1, 20);
        netadr_t from{};
        sizebuf_t msg;
        SZ_Init(&msg, buffer, sizeof(buffer));
        while (NET_GetPacket(NS_CLIENT, &from, &msg) > 0) {
            sizebuf_t packet = msg;
            SZ_Init(&msg, buffer, sizeof(buffer));
            p.largest = std::max(p.largest, packet.cursize);
            if (!NET_CompareAdr(&from, &p.server))
                continue;
            if (p.opt.drop > 0 && static_cast<int>(p.random() % 100) < p.opt.drop)
                continue;
            if (packet.cursize >= 4 && memcmp(packet.data, "\xff\xff\xff\xff", 4) == 0) {
                replied = true;
                std::string text(reinterpret_cast<const char *>(packet.data) + 4, packet.cursize - 4);
                handle_oob(p, text.c_str());
                continue;
            }
            if (!p.connected || !Netchan_Process(&p.chan, &packet))
                continue;
            replied = true;
            if (!handle_messages(p, &packet))
                return 3;
            fflush(stdout);
        }
        fflush(stdout);
        if (p.connected && elapsed_ms(p) - last_ack >= kAckMs) {
            Netchan_Transmit(NS_CLIENT, &p.chan);
            last_ack = elapsed_ms(p);
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    probe_t p;
    if (!parse_options(argc, argv, &p.opt)) {
        fprintf(stderr,
                "usage: qlm_probe --server HOST:PORT [--name NAME] [--cmd TEXT]... [--oob TEXT] "
                "[--stop-before-begin] [--silent-after MS] [--drop PERCENT] [--timeout MS]\n");
        return 3;
    }
    const int code = run(p);
    printf("largest datagram %u\n", p.largest);
    fflush(stdout);
    return code;
}
