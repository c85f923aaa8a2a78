// Rejoin tickets: "rejoin.txt" read and rewritten through a part file that one rename puts in
// place, the host's svc_rejoin, and the sign-on that downloads a rejoined game's map first.
#include "client/cl_rejoin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/cl_download.h"
#include "client/cl_state.h"
#include "common/files.h"

namespace {

bool IsHexId(const char *text) {
    if (strlen(text) != 16)
        return false;
    for (const char *p = text; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

// Text that goes into one tab-separated field: no control bytes, so no tab or line break.
void CleanField(const char *in, char *out, size_t size) {
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in); *p && n + 1 < size; ++p)
        if (*p >= 0x20 && *p != 0x7F)
            out[n++] = static_cast<char>(*p);
    out[n] = '\0';
}

bool RejoinPath(char *path, size_t size) {
    return FS_UserPath(CL_REJOIN_FILE, path, static_cast<int>(size)) > 0;
}

// A file whose lines may be longer than a ticket can be: each line of at most 511 characters
// comes whole, a longer one is skipped whole rather than read on as further lines.
bool ReadLine(FILE *file, char line[CL_REJOIN_LINE_MAX + 2]) {
    for (;;) {
        int n = 0, c;
        bool overlong = false;
        while ((c = getc(file)) != EOF && c != '\n') {
            if (n < CL_REJOIN_LINE_MAX)
                line[n++] = static_cast<char>(c);
            else
                overlong = true;
        }
        if (c == EOF && n == 0 && !overlong)
            return false;
        line[n] = '\0';
        if (!overlong)
            return true;
        if (c == EOF)
            return false;
    }
}

// The part file, private to this user: the tickets are what lets someone take a player's seat.
FILE *CreatePrivate(const char *path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "w");
    if (!file)
        close(fd);
    return file;
}

bool WriteTicket(FILE *file, const rejoin_t &t) {
    return fprintf(file, "%s\t%s\t%s\t%s\t%s\n", t.game, t.token, t.address, t.name, t.map) > 0;
}

}  // namespace

bool CL_RejoinParseLine(const char *line, rejoin_t *out) {
    if (!line || !out)
        return false;
    rejoin_t t{};
    char tab[4][2];
    int end = -1;
    const int read = sscanf(line, "%16[0-9a-f]%1[\t]%16[0-9a-f]%1[\t]%63[^\t]%1[\t]%79[^\t]%1[\t]%255[^\t\r\n]%n", t.game,
                            tab[0], t.token, tab[1], t.address, tab[2], t.name, tab[3], t.map, &end);
    if (read != 9 || end < 0)
        return false;
    const char after = line[end];
    if (after != '\0' && after != '\n' && after != '\r')
        return false;
    if (!IsHexId(t.game) || !IsHexId(t.token))
        return false;
    *out = t;
    return true;
}

int CL_RejoinLoad(rejoin_t out[CL_REJOIN_MAX]) {
    char path[MAX_OSPATH];
    if (!out || !RejoinPath(path, sizeof(path)))
        return 0;
    FILE *file = FS_OpenRegularFile(path);
    if (!file)
        return 0;
    int count = 0;
    char line[CL_REJOIN_LINE_MAX + 2];
    while (count < CL_REJOIN_MAX && ReadLine(file, line))
        if (CL_RejoinParseLine(line, &out[count]))
            ++count;
    fclose(file);
    return count;
}

bool CL_RejoinFind(const char *game, rejoin_t *out) {
    if (!game || !game[0])
        return false;
    rejoin_t tickets[CL_REJOIN_MAX];
    const int count = CL_RejoinLoad(tickets);
    for (int i = 0; i < count; ++i) {
        if (strcmp(tickets[i].game, game) == 0) {
            if (out)
                *out = tickets[i];
            return true;
        }
    }
    return false;
}

void CL_RejoinStore(const rejoin_t *ticket) {
    if (!ticket || !IsHexId(ticket->game) || !IsHexId(ticket->token))
        return;
    rejoin_t fresh{};
    memcpy(fresh.game, ticket->game, sizeof(fresh.game));
    memcpy(fresh.token, ticket->token, sizeof(fresh.token));
    CleanField(ticket->address, fresh.address, sizeof(fresh.address));
    CleanField(ticket->name, fresh.name, sizeof(fresh.name));
    CleanField(ticket->map, fresh.map, sizeof(fresh.map));
    if (!fresh.name[0])
        snprintf(fresh.name, sizeof(fresh.name), "Player");  // as the host names a player without one
    char probe[512];
    snprintf(probe, sizeof(probe), "%s\t%s\t%s\t%s\t%s", fresh.game, fresh.token, fresh.address, fresh.name, fresh.map);
    rejoin_t check;
    if (!CL_RejoinParseLine(probe, &check))
        return;  // a line that would not read back (no address or map) holds no usable ticket

    char path[MAX_OSPATH], part[MAX_OSPATH + 8];
    if (!RejoinPath(path, sizeof(path)))
        return;
    snprintf(part, sizeof(part), "%s.part", path);
    rejoin_t old[CL_REJOIN_MAX];
    const int count = CL_RejoinLoad(old);

    FILE *file = CreatePrivate(part);
    if (!file) {
        fprintf(stderr, "CL_Rejoin: cannot write %s\n", part);
        return;
    }
    bool ok = WriteTicket(file, fresh);
    int lines = 1;
    for (int i = 0; ok && i < count && lines < CL_REJOIN_MAX; ++i) {
        if (strcmp(old[i].game, fresh.game) == 0)
            continue;
        ok = WriteTicket(file, old[i]);
        ++lines;
    }
    ok = fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    // rename(2) replaces the old file in one step: there is never a moment without one.
    if (!ok || rename(part, path) != 0) {
        fprintf(stderr, "CL_Rejoin: cannot write %s\n", path);
        unlink(part);
    }
}

void CL_RejoinSelect(const rejoin_t *ticket) {
    if (ticket)
        cl_rejoin = *ticket;
    else
        memset(&cl_rejoin, 0, sizeof(cl_rejoin));
    cl_rejoin_waiting = 0;
}

void CL_ParseRejoin(sizebuf_t *msg) {
    rejoin_t t{};
    const char *text = MSG_ReadStringRef(msg);
    snprintf(t.game, sizeof(t.game), "%.16s", text);
    text = MSG_ReadStringRef(msg);
    snprintf(t.token, sizeof(t.token), "%.16s", text);
    text = MSG_ReadStringRef(msg);
    snprintf(t.name, sizeof(t.name), "%.79s", text);
    snprintf(t.address, sizeof(t.address), "%s", NET_AdrToString(&cls.netchan.remote_address));
    snprintf(t.map, sizeof(t.map), "%s", cl.configstrings[7]);
    CL_RejoinStore(&t);
}

void CL_RejoinSignon() {
    const char *map = cl_rejoin.map;
    if (cl_rejoin.game[0] && map[0] && !FS_FileExists(map) && FS_UserMapPathValid(map)) {
        cl_rejoin_waiting = 1;
        char printable[256];
        CL_PrintableText(map, printable, sizeof(printable));
        fprintf(stderr, "CL_Rejoin: %s is not here; downloading it from the host first\n", printable);
        CL_MapTransferLobby(map);
        return;
    }
    cl_rejoin_waiting = 0;
    CL_WriteStringCommand("new");
}

void CL_RejoinMapReady() {
    if (!cl_rejoin_waiting)
        return;
    cl_rejoin_waiting = 0;
    CL_WriteStringCommand("new");
}

bool CL_RejoinPresentedTo(const netadr_t *to) {
    if (!cl_rejoin.game[0] || !to)
        return false;
    if (!cl_rejoin.address[0])
        return true;  // a ticket that names no host goes where the player sends it
    netadr_t issued;
    return NET_StringToAdr(cl_rejoin.address, PORT_SERVER, &issued) && NET_CompareAdr(&issued, to);
}
