// A stand-in game host for client tests: logs every datagram it receives, answers "connect"
// requests with scripted out-of-band replies (or not at all), sends "info" from many ports,
// scripts server messages on a channel, and serves a map file to "getmap" (or fails to, on request).
//
// qlm_fakehost [--port P] [--answer TEXT]... [--info-ports N --info TEXT] [--script FILE]
//              [--map FILE [--map-bad-crc N] [--map-total T] [--map-silent]] [--seconds S]
//   --port P       UDP port on 127.0.0.1's side (0, the default: any free port); the chosen port is
//                  printed first as "qlm_fakehost: port <p>".
//   --answer TEXT  sent to the sender of every "connect" request, in order, each as one packet;
//                  "%n" becomes the request's challenge, "%m" the challenge plus one, "\n" a line feed.
//   --info-ports N, --info TEXT
//                  on the first "connect" request, N fresh sockets each send "info\n" TEXT to its sender.
//   --script FILE  after the first "connect", keeps a channel with its sender: every string command
//                  the client sends is logged as "stringcmd <text>", and each script line is sent as
//                  one server message once the client has sent the line's first word as a command
//                  (\s a blank in it, a final * any rest; "now": at once). The other words build
//                  the message: a kind name ("svc_frame", ... "svc_rejoin") or byte:N, short:N,
//                  long:N, float:F, string:TEXT (\s a blank), hex:BYTES for malformed ones. "#"
//                  starts a comment line.
//                  "lobby:MAP" writes a whole svc_lobby_setup for MAP (two open human slots, the
//                  client's the second); in string: and lobby: items "\xNN" is the byte NN.
//   --map FILE     answers "getmap 36 <offset>" as a host does: the window of 38400 bytes from the
//                  offset, in "mapdata" packets of 1200 bytes with the file's size and CRC-32.
//   --map-bad-crc N  the first N passes over the file (a pass begins at offset 0) state a wrong CRC.
//   --map-total T  states T as the file's size (0: the all-zero header of a host that cannot serve).
//   --map-silent   logs "getmap" requests and never answers them.
//   --seconds S    ends after S seconds (default 30).
// Each datagram is logged on standard output as "recv <address> <length> <text>", bytes below
// 0x20 other than line feeds, and 0x7F and above, shown as \xNN.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fstream>
#include <iterator>
#include <sstream>

#include "common/msg.h"
#include "common/msg_delta.h"
#include "common/net.h"
#include "common/netchan.h"
#include "common/protocol.h"
#include "platform/net_udp.h"

namespace {

struct script_line_t {
    std::string trigger;
    std::vector<std::string> items;
    bool sent = false;
};

struct options_t {
    int port = 0;
    std::vector<script_line_t> script;
    std::vector<std::string> answers;
    int info_ports = 0;
    std::string info;
    double seconds = 30;
    std::string map_file;
    int map_bad_crc = 0;
    long long map_total = -1;  // -1: the file's own size
    bool map_silent = false;
};

std::string Unescape(const char *text) {
    std::string out;
    for (const char *p = text; *p; ++p) {
        if (p[0] == '\\' && p[1] == 'n') {
            out += '\n';
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string Printable(const uint8_t *data, uint32_t length) {
    std::string out;
    char hex[8];
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = data[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F || c == '\\') {
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Expand(const std::string &answer, uint32_t challenge) {
    std::string out;
    for (size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] == '%' && i + 1 < answer.size() && (answer[i + 1] == 'n' || answer[i + 1] == 'm')) {
            out += std::to_string(answer[i + 1] == 'n' ? challenge : challenge + 1);
            ++i;
        } else {
            out += answer[i];
        }
    }
    return out;
}

void SendOutOfBand(int sock, const std::string &text, const uint8_t ip[4], uint16_t port) {
    std::string packet("\xff\xff\xff\xff", 4);
    packet += text;
    Sys_UDPSend(sock, packet.data(), static_cast<uint32_t>(packet.size()), ip, port);
}

bool IsHex(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

// "\s" stands for a blank inside one script word, "\xNN" for the byte NN.
std::string Blanks(const std::string &word) {
    std::string text;
    for (size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == 's') {
            text += ' ';
            ++i;
        } else if (word[i] == '\\' && i + 3 < word.size() && word[i + 1] == 'x' && IsHex(word[i + 2]) &&
                   IsHex(word[i + 3])) {
            text += static_cast<char>(strtol(word.substr(i + 2, 2).c_str(), nullptr, 16));
            i += 3;
        } else {
            text += word[i];
        }
    }
    return text;
}

// A trigger names a whole command; one ending in "*" any command that begins with the rest.
bool Triggers(const std::string &trigger, const std::string &command) {
    if (!trigger.empty() && trigger.back() == '*')
        return command.compare(0, trigger.size() - 1, trigger, 0, trigger.size() - 1) == 0;
    return command == trigger;
}

bool ReadScript(const char *path, std::vector<script_line_t> *out) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        script_line_t s;
        if (!(words >> s.trigger) || s.trigger[0] == '#')
            continue;
        s.trigger = Blanks(s.trigger);
        for (std::string w; words >> w;)
            s.items.push_back(w);
        out->push_back(s);
    }
    return true;
}

int KindNumber(const std::string &name) {
    static const char *const kKinds[] = {
        "svc_end", "svc_temp_entity", "svc_layout", "svc_playerinfo", "svc_cursor", "svc_cursor_splat",
        "svc_sound", "svc_music", "svc_minimap_ping", "svc_configstring", "svc_spawnbaseline",
        "svc_packetentities", "svc_frame", "svc_mirror", "svc_lobby_setup", "svc_fog", "svc_unit_ui",
        "svc_window", "svc_menu_window", "svc_disconnect", "svc_lobby_chat", "svc_set_selection", "svc_print",
        "svc_nop", "svc_loading_screen", "svc_ui_entity_stats", "svc_rejoin"};
    for (int i = 0; i < static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0])); ++i)
        if (name == kKinds[i])
            return i;
    return -1;
}

// svc_lobby_setup for a lobby on `map`: title "Fake", speed 2, two open human slots, the
// client seated in the second.
void WriteLobbySetup(sizebuf_t *msg, const std::string &map) {
    MSG_WriteByte(msg, 14);
    MSG_WriteString(msg, map.c_str());
    MSG_WriteString(msg, "Fake");
    MSG_WriteByte(msg, 2);  // speed
    MSG_WriteByte(msg, 2);  // slots
    MSG_WriteByte(msg, 1);  // the client's slot
    MSG_WriteLong(msg, 1);  // version
    for (int slot = 0; slot < 2; ++slot) {
        for (int v : {1, 1, slot, slot, 1, 0, slot, slot, 0, 100})  // visible .. handicap
            MSG_WriteByte(msg, v);
        MSG_WriteString(msg, slot == 0 ? "Host" : "Player");
    }
}

// Appends one script item to the message; false for an item it does not know.
bool WriteItem(sizebuf_t *msg, const std::string &item) {
    const size_t colon = item.find(':');
    if (colon == std::string::npos) {
        const int kind = KindNumber(item);
        if (kind < 0)
            return false;
        MSG_WriteByte(msg, kind);
        return true;
    }
    const std::string type = item.substr(0, colon), value = item.substr(colon + 1);
    if (type == "byte")
        MSG_WriteByte(msg, static_cast<int>(strtol(value.c_str(), nullptr, 0)));
    else if (type == "short")
        MSG_WriteShort(msg, static_cast<int>(strtol(value.c_str(), nullptr, 0)));
    else if (type == "long")
        MSG_WriteLong(msg, static_cast<int32_t>(strtoll(value.c_str(), nullptr, 0)));
    else if (type == "float")
        MSG_WriteFloat(msg, strtof(value.c_str(), nullptr));
    else if (type == "string")
        MSG_WriteString(msg, Blanks(value).c_str());
    else if (type == "lobby")
        WriteLobbySetup(msg, Blanks(value));
    else if (type == "hex") {
        for (size_t i = 0; i + 1 < value.size(); i += 2)
            MSG_WriteByte(msg, static_cast<int>(strtol(value.substr(i, 2).c_str(), nullptr, 16)));
    } else {
        return false;
    }
    return true;
}

// The string commands of one client message: each clc_stringcmd and its text, past input
// records, up to any other kind.
void LogStringCommands(sizebuf_t *msg, std::vector<std::string> *commands) {
    while (msg->readcount < msg->cursize) {
        const int kind = MSG_ReadByte(msg);
        client_input_t input;
        if (kind == clc_input && MSG_ReadInput(msg, &input))
            continue;
        if (kind != clc_stringcmd)
            return;
        const std::string text = MSG_ReadStringRef(msg);
        printf("stringcmd %s\n", Printable(reinterpret_cast<const uint8_t *>(text.data()),
                                            static_cast<uint32_t>(text.size())).c_str());
        commands->push_back(text);
    }
}

// The map of --map, served window by window.
struct map_server_t {
    int sock = -1;
    std::string bytes;
    uint32_t crc = 0;
    int passes = 0;  // requests for offset 0 so far

    bool Load(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
        return true;
    }
    void Chunk(const netadr_t &to, uint32_t total, uint32_t stated_crc, uint32_t offset, uint32_t length) {
        std::string packet("\xff\xff\xff\xffmapdata\n", 12);
        for (uint32_t w : {total, stated_crc, offset})
            for (int b = 0; b < 4; ++b)
                packet += static_cast<char>(w >> (8 * b));
        packet += static_cast<char>(length);
        packet += static_cast<char>(length >> 8);
        if (length)
            packet.append(bytes, offset, length);
        Sys_UDPSend(sock, packet.data(), static_cast<uint32_t>(packet.size()), to.ip, to.port);
    }
    void Answer(const options_t &o, uint32_t offset, const netadr_t &to) {
        if (offset == 0)
            ++passes;
        const uint32_t size = static_cast<uint32_t>(bytes.size());
        if (o.map_total == 0) {
            Chunk(to, 0, 0, 0, 0);
            return;
        }
        const uint32_t total = o.map_total > 0 ? static_cast<uint32_t>(o.map_total) : size;
        const uint32_t stated = passes <= o.map_bad_crc ? crc ^ 0xFFFFFFFFu : crc;
        const uint32_t end = std::min<uint32_t>(size, offset + 38400u);
        for (uint32_t at = offset; at < end; at += 1200)
            Chunk(to, total, stated, at, std::min<uint32_t>(1200, end - at));
    }
};

bool ParseOptions(int argc, char **argv, options_t *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : "";
        if (!next[0] && a != "--map-silent")
            return false;
        if (a == "--port")
            o->port = atoi(next);
        else if (a == "--answer")
            o->answers.push_back(Unescape(next));
        else if (a == "--info-ports")
            o->info_ports = atoi(next);
        else if (a == "--info")
            o->info = Unescape(next);
        else if (a == "--seconds")
            o->seconds = atof(next);
        else if (a == "--map")
            o->map_file = next;
        else if (a == "--map-bad-crc")
            o->map_bad_crc = atoi(next);
        else if (a == "--map-total")
            o->map_total = atoll(next);
        else if (a == "--map-silent") {
            o->map_silent = true;
            continue;  // takes no value
        }
        else if (a == "--script") {
            if (!ReadScript(next, &o->script))
                return false;
        }
        else
            return false;
        ++i;
    }
    return o->port >= 0 && o->port <= 65535 && o->info_ports >= 0;
}

}  // namespace

int main(int argc, char **argv) {
    options_t o;
    if (!ParseOptions(argc, argv, &o)) {
        fprintf(stderr, "usage: qlm_fakehost [--port P] [--answer TEXT]... [--info-ports N --info TEXT] [--script FILE]\n"
                        "       [--map FILE [--map-bad-crc N] [--map-total T] [--map-silent]] [--seconds S]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int sock = NET_UDPSocket(static_cast<uint16_t>(o.port));
    if (sock < 0)
        return 1;
    printf("qlm_fakehost: port %u\n", static_cast<unsigned>(Sys_UDPLocalPort(sock)));
    map_server_t server;
    server.sock = sock;
    if (!o.map_file.empty() && !server.Load(o.map_file)) {
        fprintf(stderr, "qlm_fakehost: cannot read %s\n", o.map_file.c_str());
        return 1;
    }

    std::vector<uint8_t> buffer(MAX_MSGLEN);
    static netchan_t chan;  // the channel with the first client, when a script runs
    bool channel_open = false;
    std::vector<std::string> commands;
    std::vector<uint8_t> out(MAX_MSGLEN);
    auto send_channel = [&] {
        const uint32_t length = Netchan_BuildPacket(&chan, out.data(), static_cast<uint32_t>(out.size()));
        if (length)
            Sys_UDPSend(sock, out.data(), length, chan.remote_address.ip, chan.remote_address.port);
    };
    auto run_script = [&] {
        for (script_line_t &line : o.script) {
            if (line.sent)
                continue;
            bool due = line.trigger == "now";
            for (const std::string &c : commands)
                due = due || Triggers(line.trigger, c);
            if (!due)
                break;  // lines go out in order
            line.sent = true;
            SZ_Clear(&chan.message);
            for (const std::string &item : line.items)
                if (!WriteItem(&chan.message, item))
                    fprintf(stderr, "qlm_fakehost: unknown script item %s\n", item.c_str());
            send_channel();
        }
    };
    bool info_sent = false;
    std::vector<int> info_socks;  // held open so that every reply comes from a port of its own
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
    while (std::chrono::steady_clock::now() < end) {
        uint32_t length = 0;
        uint8_t ip[4];
        uint16_t port = 0;
        if (Sys_UDPRecv(sock, buffer.data(), MAX_MSGLEN, &length, ip, &port) != sys_recv_t::packet) {
            if (channel_open) {
                run_script();
                send_channel();  // acknowledgements
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        netadr_t from{};
        from.type = NA_IP;
        memcpy(from.ip, ip, 4);
        from.port = port;
        printf("recv %s %u %s\n", NET_AdrToString(&from), length, Printable(buffer.data(), length).c_str());

        unsigned challenge = 0;
        int protocol = 0;
        const std::string text(reinterpret_cast<const char *>(buffer.data()), length);
        const bool out_of_band = length >= 4 && text.compare(0, 4, "\xff\xff\xff\xff") == 0;
        if (!out_of_band) {
            if (channel_open && NET_CompareAdr(&from, &chan.remote_address)) {
                sizebuf_t msg;
                SZ_Init(&msg, buffer.data(), MAX_MSGLEN);
                msg.cursize = length;
                if (Netchan_Process(&chan, &msg))
                    LogStringCommands(&msg, &commands);
            }
            continue;
        }
        unsigned offset = 0;
        if (sscanf(text.c_str() + 4, "getmap %d %u", &protocol, &offset) == 2) {
            if (!o.map_file.empty() && !o.map_silent)
                server.Answer(o, offset, from);
            continue;
        }
        if (sscanf(text.c_str() + 4, "connect %d %u", &protocol, &challenge) < 1)
            continue;
        if (!channel_open && !o.script.empty()) {
            channel_open = true;
            memset(&chan, 0, sizeof(chan));
            chan.remote_address = from;
            SZ_Init(&chan.message, chan.message_buf, sizeof(chan.message_buf));
            Netchan_Reset(&chan);
        }
        for (const std::string &answer : o.answers)
            SendOutOfBand(sock, Expand(answer, challenge), ip, port);
        if (!info_sent && o.info_ports > 0) {
            info_sent = true;
            for (int i = 0; i < o.info_ports; ++i) {
                const int extra = NET_UDPSocket(0);
                if (extra < 0)
                    continue;
                SendOutOfBand(extra, "info\n" + o.info, ip, port);
                info_socks.push_back(extra);
            }
        }
    }
    for (int extra : info_socks)
        Sys_UDPClose(extra);
    Sys_UDPClose(sock);
    return 0;
}
