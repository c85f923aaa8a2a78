// Map download from the host: one window of "getmap" at a time, chunks taken strictly in order
// into the map's part file, progress by tenths, and the CRC-32 check before the file moves into
// place and "mapready" tells the host.
#include "client/cl_download.h"

#include <strings.h>
#include <zlib.h>

#include <cstdarg>
#include <cstring>

#include "client/cl_rejoin.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "common/files.h"
#include "common/protocol.h"

// A map path from the lobby is tried against the local files first; a copy that can be read is
// hashed and reported at once, and otherwise cl_mapxfer becomes active and the first request goes
// out. From then on cl_mapxfer.offset steers everything: each request names it as the byte to go
// on from, the packet handler takes only the chunk that starts there, and the frame handler
// repeats the request after a silence. When offset reaches the total, the checksum decides between
// storing the file, starting over and leaving the host. cl_mapxfer_confirmed outlives the transfer
// and keeps a repeated path from being checked again.
cl_mapxfer_t cl_mapxfer;
char cl_mapxfer_confirmed[256];

namespace {

// 4 + 8 + 4 + 4 + 4 + 2 bytes; the payload follows directly.
constexpr uint32_t kHeader = 26;  // marker, "mapdata\n", total, crc, offset, length

// Built byte by byte, so neither alignment nor the CPU's byte order matters: 00 96 00 00 reads as
// 38400.
uint32_t ReadU32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

// A host names the map; a name that climbs out of the game folders, is absolute or carries
// control bytes would let it probe local files and learn their CRC through "mapready".
bool UnsafeMapPath(const char *path) {
    if (IsSlash(path[0]) || (path[0] && path[1] == ':'))
        return true;
    // Read as unsigned, since a signed char from 0x80 up would be negative and fall under the 0x20
    // test.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p)
        if (*p < 0x20 || *p == 0x7F)
            return true;
    return !FS_GamePathIsSafe(path) || !FS_IsMapPath(path);
}

// The text lives in one static buffer that the next call overwrites, so use it once per print.
const char *Printable(const char *text) {
    static char out[256];
    CL_PrintableText(text, out, sizeof(out));
    return out;
}

// Closes an open download's file and deletes it.
void Discard() {
    if (cl_mapxfer.file)
        FS_CloseUserMap(cl_mapxfer.name, cl_mapxfer.file, false);
    // Null makes a second Discard do nothing and has the next chunk create the file afresh.
    cl_mapxfer.file = nullptr;
}

void ClearDownload() {
    // Must precede the memset, which wipes the name and file pointer that closing needs.
    Discard();
    memset(&cl_mapxfer, 0, sizeof(cl_mapxfer));
}

// Dropping the confirmed path as well lets the lobby name the same map again and have it retried.
void Fail() {
    ClearDownload();
    cl_mapxfer_confirmed[0] = '\0';
}

void StorageFailed() {
    CON_printf("The downloaded map could not be saved.\n");
    Fail();
}

void SendMapReady(uint32_t crc, const char *path) { CL_MapXferCommand("mapready %08x \"%s\"", crc, path); }

void Completed() {
    const uint32_t crc = cl_mapxfer.running_crc;
    if (crc != cl_mapxfer.crc) {
        Discard();
        // With a limit of 3, restarts runs 0, 1, 2, 3: the fourth damaged copy ends here and is
        // printed as 4 times.
        if (cl_mapxfer.restarts >= CL_MAPXFER_RESTARTS) {
            // A host that keeps sending damaged bytes would be asked forever; the lobby cannot
            // start with this player in it, so leave and say why.
            fprintf(stderr, "CL_MapTransfer: %s arrived damaged %u times (crc %08x, host %08x); giving up\n",
                    Printable(cl_mapxfer.name), cl_mapxfer.restarts + 1, crc, cl_mapxfer.crc);
            CON_printf("The map arrived damaged from the host; the download stopped.\n");
            Fail();
            CL_Disconnect("The map could not be downloaded intact.", true);
            return;
        }
        fprintf(stderr, "CL_MapTransfer: %s arrived damaged (crc %08x, host %08x); asking again\n",
                Printable(cl_mapxfer.name), crc, cl_mapxfer.crc);
        ++cl_mapxfer.restarts;
        // active and the name stay set while the file is closed, so the request starts at byte 0
        // and the first chunk takes total and crc anew.
        cl_mapxfer.offset = 0;
        CL_MapXferRequest();
        return;
    }
    FILE *file = cl_mapxfer.file;
    // The close below takes the handle over; left set, it would be closed a second time by Discard
    // when storing fails.
    cl_mapxfer.file = nullptr;
    if (!FS_CloseUserMap(cl_mapxfer.name, file, true)) {
        fprintf(stderr, "CL_MapTransfer: cannot store %s\n", Printable(cl_mapxfer.name));
        StorageFailed();
        return;
    }
    fprintf(stderr, "CL_MapTransfer: received %s (%u bytes, crc %08x)\n", Printable(cl_mapxfer.name),
            cl_mapxfer.total, crc);
    CON_printf("Map download complete.\n");
    // The name has to be copied and sent before ClearDownload zeroes it.
    snprintf(cl_mapxfer_confirmed, sizeof(cl_mapxfer_confirmed), "%s", cl_mapxfer.name);
    SendMapReady(crc, cl_mapxfer.name);
    ClearDownload();
    CL_RejoinMapReady();
}

}  // namespace

void CL_MapXferCommand(const char *format, ...) {
    // Longer text is cut, not refused. A mapready with a 255-character name still fits: 9 + 9 + 1
    // + 255 + 1 = 275.
    char text[CL_MAPXFER_COMMAND_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    CL_WriteStringCommand(text);
}

void CL_MapXferRequest() {
    const netadr_t *host = &cls.netchan.remote_address;
    Netchan_OutOfBandPrint(NS_CLIENT, host, "getmap %d %u", QLM_PROTOCOL_VERSION, cl_mapxfer.offset);
    // The offset at which the next request is due: from 0, an IPv4 host's window ends at 38400,
    // which is 32 chunks of 1200 bytes.
    cl_mapxfer.window_end =
        cl_mapxfer.offset + (host->type == NA_ONLINE ? CL_MAPXFER_WINDOW_ONLINE : CL_MAPXFER_WINDOW);
    cl_mapxfer.last_request = CL_Ticks();
}

void CL_MapTransferReset() {
    ClearDownload();
    cl_mapxfer_confirmed[0] = '\0';
}

void CL_MapTransferLobby(const char *path) {
    // Case is ignored, so the same path in other letters neither hashes the file again nor
    // restarts a running download.
    if (!path || !path[0] || cls.netchan.remote_address.type == NA_LOOPBACK ||
        strcasecmp(path, cl_mapxfer_confirmed) == 0 || (cl_mapxfer.active && strcasecmp(path, cl_mapxfer.name) == 0))
        return;
    ClearDownload();
    if (UnsafeMapPath(path)) {
        fprintf(stderr, "CL_MapTransfer: refusing to download a map with an unsafe path: %s\n", Printable(path));
        return;
    }

    fs_stream_t stream;
    if (FS_OpenStream(path, &stream)) {
        uint32_t crc = 0;
        // Nothing is compared here: the host's CRC only arrives with mapdata, so the client just
        // reports its own.
        const bool read = FS_CrcStream(&stream, &crc);
        FS_CloseStream(&stream);
        if (read) {
            snprintf(cl_mapxfer_confirmed, sizeof(cl_mapxfer_confirmed), "%s", path);
            SendMapReady(crc, path);
            return;
        }
        fprintf(stderr, "CL_MapTransfer: cannot read %s; downloading it from the host\n", Printable(path));
    }
    if (!FS_UserMapPathValid(path)) {
        fprintf(stderr, "CL_MapTransfer: refusing to download a map with an unsafe path: %s\n", Printable(path));
        return;
    }
    fprintf(stderr, "CL_MapTransfer: downloading %s from the host\n", Printable(path));
    CON_printf("Downloading the map from the host...\n");
    cl_mapxfer.active = 1;
    snprintf(cl_mapxfer.name, sizeof(cl_mapxfer.name), "%s", path);
    CL_MapXferRequest();
}

void CL_MapTransferFrame() {
    if (!cl_mapxfer.active || (cls.state != ca_connected && cls.state != ca_active))
        return;
    const uint32_t wait =
        cls.netchan.remote_address.type == NA_ONLINE ? CL_MAPXFER_RETRY_ONLINE : CL_MAPXFER_RETRY;
    // Accepted chunks also move last_request. After a lost chunk the later ones no longer match
    // offset and leave it alone, so the wait runs out and the request resumes at the gap.
    if (CL_Ticks() - cl_mapxfer.last_request >= wait)
        CL_MapXferRequest();
}

bool CL_MapTransferPacket(const netadr_t *from, sizebuf_t *msg) {
    const uint8_t *data = msg->data;
    // The only false return; once the packet is known as mapdata it counts as handled, even when
    // it is ignored.
    if (msg->cursize < kHeader || memcmp(data + 4, "mapdata\n", 8) != 0)
        return false;
    if (!cl_mapxfer.active || !NET_CompareAdr(from, &cls.netchan.remote_address))
        return true;

    const uint32_t total = ReadU32(data + 12), crc = ReadU32(data + 16), offset = ReadU32(data + 20);
    const uint32_t length = uint32_t(data[24]) | uint32_t(data[25]) << 8;
    // Settled before a file is created, and zero must not reach the percent division below.
    if (total == 0 || total > CL_MAPXFER_TOTAL_MAX) {
        if (total == 0)
            fprintf(stderr, "CL_MapTransfer: the host cannot send %s\n", Printable(cl_mapxfer.name));
        else
            fprintf(stderr, "CL_MapTransfer: the host states %u bytes for %s, more than any map (%u); refused\n", total,
                    Printable(cl_mapxfer.name), CL_MAPXFER_TOTAL_MAX);
        CON_printf("The host cannot send this map.\n");
        Fail();
        return true;
    }
    if (length > CL_MAPXFER_CHUNK_MAX || msg->cursize < kHeader + length)
        return true;
    if (!cl_mapxfer.file) {
        cl_mapxfer.file = FS_CreateUserMap(cl_mapxfer.name);
        if (!cl_mapxfer.file) {
            fprintf(stderr, "CL_MapTransfer: cannot write %s\n", Printable(cl_mapxfer.name));
            StorageFailed();
            return true;
        }
        cl_mapxfer.total = total;
        cl_mapxfer.crc = crc;
        cl_mapxfer.running_crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    }
    // Duplicates and chunks beyond a gap are dropped here. The 64-bit sum cannot wrap and so slip
    // under total.
    if (total != cl_mapxfer.total || offset != cl_mapxfer.offset || uint64_t(offset) + length > total)
        return true;

    if (length && fwrite(data + kHeader, 1, length, cl_mapxfer.file) != length) {
        fprintf(stderr, "CL_MapTransfer: cannot write %s at %u\n", Printable(cl_mapxfer.name), offset);
        StorageFailed();
        return true;
    }
    cl_mapxfer.running_crc = static_cast<uint32_t>(crc32(cl_mapxfer.running_crc, data + kHeader, length));
    cl_mapxfer.offset += length;
    cl_mapxfer.last_request = CL_Ticks();
    // In 32 bits the product would overflow from about 43 MB on.
    const uint32_t percent = static_cast<uint32_t>(uint64_t(cl_mapxfer.offset) * 100 / total);
    // Going from 9 to 10 percent reports, 10 to 19 stays silent, and a jump from 9 to 35 reports
    // once.
    if (percent / 10 != cl_mapxfer.last_percent / 10) {
        cl_mapxfer.last_percent = percent;
        fprintf(stderr, "CL_MapTransfer: %u%%\n", percent);
        CL_MapXferCommand("mapprogress %u", percent);
    }
    if (cl_mapxfer.offset < total) {
        // Asks as soon as the window is used up, instead of idling until the retry wait ends.
        if (cl_mapxfer.offset >= cl_mapxfer.window_end)
            CL_MapXferRequest();
        return true;
    }
    Completed();
    return true;
}
