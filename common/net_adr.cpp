// Address text forms: "loopback", "eos:" with 32 hexadecimal digits, and IPv4 "host:port"
// (dotted or resolved). Ports outside 1..65535 are refused rather than wrapped.
#include "common/net.h"

#include <cstdio>
#include <cstring>

#include "platform/net_udp.h"

namespace {

// Turns user-typed address text into a netadr_t, prints one back and compares two. NET_StringToAdr
// tries the online form first, then splits off a port, then settles loopback, and only then parses
// or resolves an IPv4 host. It stores online ids in lower case and ports in network order, which
// lets NET_CompareAdr compare raw fields without converting them. The only state kept between
// calls is the per-thread set of result buffers in NET_AdrToString.
constexpr int kAdrTextMax = 255;
constexpr char kOnlinePrefix[] = "eos:";

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The decimal port after the colon; -1 unless it is all digits and 1..65535.
long ParsePort(const char *text) {
    if (!*text)
        return -1;
    long value = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return -1;
        value = value * 10 + (*p - '0');
        // Checked after each digit, so value is at most 65535 before the next multiply and cannot
        // overflow however long the text is. "65536" reaches 6553, then 65536, and is refused.
        if (value > 65535)
            return -1;
    }
    return value >= 1 ? value : -1;
}

}  // namespace

// The result in out counts only when this returns true: some failures leave it untouched, later
// ones leave it cleared or partly filled.
bool NET_StringToAdr(const char *text, int default_port, netadr_t *out) {
    if (!text || !out)
        return false;
    if (strncmp(text, kOnlinePrefix, sizeof(kOnlinePrefix) - 1) == 0) {
        const char *digits = text + sizeof(kOnlinePrefix) - 1;
        if (strlen(digits) != NET_ONLINE_ID_DIGITS)
            return false;
        for (int i = 0; i < NET_ONLINE_ID_DIGITS; i++)
            if (HexDigit(digits[i]) < 0)
                return false;
        // Clearing first also sets the byte after the 32 digits to zero, which terminates the id.
        memset(out, 0, sizeof(*out));
        out->type = NA_ONLINE;
        for (int i = 0; i < NET_ONLINE_ID_DIGITS; i++)
            out->id[i] = "0123456789abcdef"[HexDigit(digits[i])];
        return true;
    }

    char host[kAdrTextMax + 1];
    snprintf(host, sizeof(host), "%s", text);
    long port = default_port;
    if (char *colon = strchr(host, ':')) {
        *colon = '\0';
        port = ParsePort(colon + 1);
        if (port < 0) {
            fprintf(stderr, "NET_StringToAdr: invalid port \"%s\" (1..65535)\n", colon + 1);
            return false;
        }
    }
    // All zero means type NA_LOOPBACK, so the "localhost" case below needs nothing more. It
    // returns before the range check, so a bad default port does not matter there.
    memset(out, 0, sizeof(*out));
    if (strcmp(text, "localhost") == 0)
        return true;  // the loopback address

    if (port < 1 || port > 65535) {
        // A caller's default (say a game_port set out of range) must not wrap into another port.
        fprintf(stderr, "NET_StringToAdr: invalid port \"%ld\" (1..65535)\n", port);
        return false;
    }
    out->type = NA_IP;
    out->port = NET_PortToNet(static_cast<uint16_t>(port));
    if (Sys_ParseIPv4(host, out->ip) || Sys_ResolveIPv4(host, out->ip))
        return true;
    fprintf(stderr, "NET_StringToAdr: failed to resolve \"%s\"\n", host);
    return false;
}

const char *NET_AdrToString(const netadr_t *adr) {
    thread_local char buffers[NET_ADR_STRINGS][NET_ADR_STRING_SIZE];
    thread_local int next = 0;
    char *s = buffers[next];
    // Four results stay valid per thread, so one printf can take several; the fifth call
    // overwrites the first.
    next = (next + 1) % NET_ADR_STRINGS;
    if (!adr) {
        snprintf(s, NET_ADR_STRING_SIZE, "0.0.0.0:0");
    } else if (adr->type == NA_LOOPBACK) {
        snprintf(s, NET_ADR_STRING_SIZE, "loopback");
    } else if (adr->type == NA_ONLINE) {
        snprintf(s, NET_ADR_STRING_SIZE, "eos:%.*s", NET_ONLINE_ID_DIGITS, adr->id);
    } else {
        snprintf(s, NET_ADR_STRING_SIZE, "%u.%u.%u.%u:%u", adr->ip[0], adr->ip[1], adr->ip[2], adr->ip[3],
                 static_cast<unsigned>(NET_PortFromNet(adr->port)));
    }
    return s;
}

bool NET_CompareAdr(const netadr_t *a, const netadr_t *b) {
    if (!a || !b || a->type != b->type)
        return false;
    switch (a->type) {
    case NA_LOOPBACK:
        return true;
    case NA_BROADCAST:
    case NA_IP:
        return memcmp(a->ip, b->ip, 4) == 0 && a->port == b->port;
    case NA_ONLINE:
        return strncmp(a->id, b->id, sizeof(a->id)) == 0;
    default:
        return false;
    }
}
