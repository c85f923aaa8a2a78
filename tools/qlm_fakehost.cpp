// A stand-in game host for client tests: logs every datagram it receives, answers "connect"
// requests with scripted out-of-band replies (or not at all) and sends "info" from many ports.
//
// qlm_fakehost [--port P] [--answer TEXT]... [--info-ports N --info TEXT] [--seconds S]
//   --port P       UDP port on 127.0.0.1's side (0, the default: any free port); the chosen port is
//                  printed first as "qlm_fakehost: port <p>".
//   --answer TEXT  sent to the sender of every "connect" request, in order, each as one packet;
//                  "%n" becomes the request's challenge, "%m" the challenge plus one, "\n" a line feed.
//   --info-ports N, --info TEXT
//                  on the first "connect" request, N fresh sockets each send "info\n" TEXT to its sender.
//   --seconds S    ends after S seconds (default 30).
// Each datagram is logged on standard output as "recv <address> <length> <text>", bytes below
// 0x20 other than line feeds, and 0x7F and above, shown as \xNN.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/net.h"
#include "platform/net_udp.h"

namespace {

struct options_t {
    int port = 0;
    std::vector<std::string> answers;
    int info_ports = 0;
    std::string info;
    double seconds = 30;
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

bool ParseOptions(int argc, char **argv, options_t *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!next)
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
        fprintf(stderr, "usage: qlm_fakehost [--port P] [--answer TEXT]... [--info-ports N --info TEXT] [--seconds S]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int sock = NET_UDPSocket(static_cast<uint16_t>(o.port));
    if (sock < 0)
        return 1;
    printf("qlm_fakehost: port %u\n", static_cast<unsigned>(Sys_UDPLocalPort(sock)));

    std::vector<uint8_t> buffer(MAX_MSGLEN);
    bool info_sent = false;
    std::vector<int> info_socks;  // held open so that every reply comes from a port of its own
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.seconds);
    while (std::chrono::steady_clock::now() < end) {
        uint32_t length = 0;
        uint8_t ip[4];
        uint16_t port = 0;
        if (Sys_UDPRecv(sock, buffer.data(), MAX_MSGLEN, &length, ip, &port) != sys_recv_t::packet) {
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
        if (length < 4 || text.compare(0, 4, "\xff\xff\xff\xff") != 0 ||
            sscanf(text.c_str() + 4, "connect %d %u", &protocol, &challenge) < 1)
            continue;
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
