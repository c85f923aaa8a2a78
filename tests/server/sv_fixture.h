// Server test fixtures: the test map folder ("Maps/Test/t.vrx" of 100000 fixed bytes and
// "u.vrx"), an in-process server over the stand-in module with every sent packet captured,
// and the demo installation that process tests run the program on.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/cmd.h"
#include "common/com_init.h"
#include "common/cvar.h"
#include "common/files.h"
#include "common/net.h"
#include "server/server.h"
#include "server/sv_local.h"
#include "tests/server/sv_seat.h"
#include "tests/mpq/mpq_builder.h"

namespace svtest {

inline std::string TestMapBytes() {
    std::string bytes(100000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return bytes;
}

inline uint32_t TestMapCrc() {
    const std::string b = TestMapBytes();
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(b.data()), static_cast<uInt>(b.size())));
}

// Adds the test maps under folder.
inline void WriteTestMaps(const std::string &folder) {
    mkdir((folder + "/Maps").c_str(), 0777);
    mkdir((folder + "/Maps/Test").c_str(), 0777);
    std::ofstream(folder + "/Maps/Test/t.vrx", std::ios::binary) << TestMapBytes();
    std::ofstream(folder + "/Maps/Test/u.vrx", std::ios::binary) << std::string(4096, 'u');
}

struct packet_t {
    int which;
    netadr_t to;
    std::string bytes;
    bool oob() const { return bytes.size() >= 4 && bytes.compare(0, 4, "\xff\xff\xff\xff") == 0; }
};

inline std::vector<packet_t> &Sent() {
    static std::vector<packet_t> sent;
    return sent;
}

inline void CapturePacket(int which, uint32_t length, const void *data, netadr_t to) {
    Sent().push_back({which, to, std::string(static_cast<const char *>(data), length)});
}

inline netadr_t IPv4(uint8_t last, uint16_t port) {
    netadr_t a{};
    a.type = NA_IP;
    a.ip[0] = 127;
    a.ip[3] = last;
    a.port = NET_PortToNet(port);
    return a;
}

inline const char *kTestMap = "Maps\\Test\\t.vrx";

// Module settings that make a map start of kTestMap fail, and the line that says why.
struct failed_start_t {
    const char *cvar, *value, *line;
};
inline constexpr failed_start_t kFailedStarts[] = {
    {"stub_presentation", "fail", "SV_Map: loading presentation failed for Maps\\Test\\t.vrx\n"},
    {"stub_presentation", "none", "SV_BuildLoadingScreen: missing loading layout\n"},
    {"stub_presentation", "huge", "SV_BuildLoadingScreen: layout exceeds message limit or compression failed (0)\n"},
    {"stub_loadmap", "fail", "SV_Map: map load failed\n"},
};

// A dedicated server over the test maps; every packet it sends lands in Sent().
class ServerTest : public testing::Test {
protected:
    mpqtest::TempDir dir;

    void SetUp() override {
        FS_Shutdown();
        WriteTestMaps(dir.path.string());
        FS_AddGameDirectory(dir.path.c_str());
        for (const char *name : {"stub_external", "stub_hold_clock", "stub_frames_to_run", "stub_presentation",
                                 "stub_loadmap", "stub_script", "sv_load_wait_ms", "sv_wait_for_begin", "paused"})
            Cvar_Set(name, "");
        Cvar_Set("dedicated", "1");
        Sent().clear();
        NET_SetPacketHook(CapturePacket);
        SV_Init();
    }
    void TearDown() override {
        SV_Shutdown();
        NET_SetPacketHook(nullptr);
        FS_Shutdown();
    }

    // A remote client in a slot, as a finished connect leaves it.
    static client_t *AddRemote(int slot, const netadr_t &address, uint32_t state = cs_connected) {
        return SeatClient(slot, address, state);
    }

    static std::vector<packet_t> SentTo(const netadr_t &address) {
        std::vector<packet_t> out;
        for (const packet_t &p : Sent())
            if (NET_CompareAdr(&p.to, &address))
                out.push_back(p);
        return out;
    }
    // The texts of the out-of-band packets sent to address, without their prefix.
    static std::vector<std::string> OobTexts(const netadr_t &to) {
        std::vector<std::string> out;
        for (const packet_t &p : SentTo(to))
            if (p.oob())
                out.push_back(p.bytes.substr(4));
        return out;
    }
    // What fn writes to the standard error stream.
    static std::string Stderr(const std::function<void()> &fn) {
        testing::internal::CaptureStderr();
        fn();
        return testing::internal::GetCapturedStderr();
    }
};

}  // namespace svtest
