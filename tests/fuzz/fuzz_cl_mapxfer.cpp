// Map data replies into CL_MapTransferPacket while a download of "Maps\Download\f.vrx" runs
// into a temporary user folder. The input is a list of packets, each a flag byte (bit 0: from
// the host, not a stranger; bit 1: the "mapdata\n" prefix added, else only the out-of-band
// marker), a u16 length and its bytes. Every input starts a fresh download.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "client/cl_download.h"
#include "client/client.h"
#include "common/cmd.h"
#include "common/files.h"
#include "tests/client/cl_address.h"
#include "tests/fuzz/cl_fuzz_client.h"

namespace {

uint8_t packet[MAX_MSGLEN];
std::string map_file;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (FuzzClientInitOnce()) {
        char folder[] = "/tmp/qlm-fuzz-mapxfer-XXXXXX";
        if (!mkdtemp(folder))
            abort();
        const std::string home = std::string(folder) + "/vorthane";
        FS_SetHomeDirectory(home.c_str());
        FS_AddUserMapsDirectory();
        map_file = home + "/Maps/Download/f.vrx";
        static std::string made = folder;
        std::atexit([] { std::filesystem::remove_all(made); });
    }
    Cbuf_Init();  // the disconnect menus queued by the last input never run
    cls.state = ca_connected;
    cls.netchan.remote_address = LocalAddress(27910);
    Netchan_Reset(&cls.netchan);
    CL_MapTransferReset();
    unlink(map_file.c_str());
    CL_MapTransferLobby("Maps\\Download\\f.vrx");
    if (!cl_mapxfer.active)
        abort();

    FuzzForEachDatagram(data, size, 0, [](uint8_t flags, const uint8_t *bytes, size_t len) {
        memset(packet, 0xff, 4);
        uint32_t length = 4;
        if (flags & 2) {
            memcpy(packet + 4, "mapdata\n", 8);
            length = 12;
        }
        if (len > sizeof(packet) - length)
            len = sizeof(packet) - length;
        memcpy(packet + length, bytes, len);
        length += static_cast<uint32_t>(len);
        const netadr_t from = LocalAddress((flags & 1) ? 27910 : 4000);
        sizebuf_t msg;
        SZ_Init(&msg, packet, sizeof(packet));
        msg.cursize = length;
        CL_MapTransferPacket(&from, &msg);
        SZ_Clear(Netchan_Reliable(&cls.netchan));  // the reports would fill it over a long input
        return cls.state != ca_disconnected;
    });
    CL_MapTransferReset();
    return 0;
}
