// A client connected over UDP to 127.0.0.1:41001 with a user folder of its own (also its game
// folder, as at start-up), the tick source following the client's clock, and a fake host's
// answers to "getmap" built as the server builds them.
#pragma once

#include "tests/client/cl_messages.h"

#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "client/cl_download.h"
#include "client/cl_rejoin.h"
#include "common/files.h"
#include "tests/mpq/mpq_builder.h"

namespace dltest {

constexpr uint16_t kHostPort = 41001;

inline uint32_t ClientClock() { return cl_realtime; }

inline std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string &path, const std::string &bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = static_cast<char>(seed >> 24);
    }
    return out;
}

inline uint32_t Crc(const std::string &bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef *>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// One "mapdata" packet, prefix included.
inline std::string MapData(uint32_t total, uint32_t crc, uint32_t offset, const std::string &chunk,
                           int stated_length = -1) {
    std::string p = OutOfBand("mapdata\n");
    for (uint32_t w : {total, crc, offset})
        for (int b = 0; b < 4; ++b)
            p += static_cast<char>(w >> (8 * b));
    const uint32_t length = stated_length < 0 ? static_cast<uint32_t>(chunk.size()) : static_cast<uint32_t>(stated_length);
    p += static_cast<char>(length);
    p += static_cast<char>(length >> 8);
    return p + chunk;
}

// The "getmap" offsets sent to the host since the packets were last cleared, in order.
inline std::vector<uint32_t> Requests() {
    std::vector<uint32_t> out;
    const std::regex request("\xff\xff\xff\xff" "getmap 36 ([0-9]+)");
    for (const sent_packet_t &p : SentPackets()) {
        std::smatch m;
        if (p.to.type == NA_IP && NET_PortFromNet(p.to.port) == kHostPort && std::regex_match(p.bytes, m, request))
            out.push_back(static_cast<uint32_t>(std::stoul(m[1])));
    }
    return out;
}

class DownloadTest : public ParseTest {
protected:
    mpqtest::TempDir dir;
    std::string home;

    void SetUp() override {
        FS_Shutdown();
        home = dir / "vorthane";
        FS_SetHomeDirectory(home.c_str());
        FS_AddUserMapsDirectory();
        CL_SetTickSource(ClientClock);
        ParseTest::SetUp();
    }
    void TearDown() override {
        ParseTest::TearDown();
        CL_SetTickSource(nullptr);
        FS_SetUserMapRenameHook(nullptr);
        FS_Shutdown();
    }
    std::string RejoinFile() const { return home + "/rejoin.txt"; }
    static bool Exists(const std::string &path) { return std::filesystem::exists(path); }
    // The string commands queued since the last clear of the reliable buffer.
    static std::vector<std::string> Commands() { return ReliableCommands(); }
    static std::string LobbyOn(const std::string &map) {
        server_message_t m;
        m.Byte(svc_lobby_setup).String(map).String("Fake").Byte(2).Byte(0).Byte(0).Long(1);
        return Parse(m);
    }
};

// A host serving `bytes` as the server does: every request answered with its whole window.
struct FakeMapHost {
    std::string bytes;
    uint32_t stated_crc;
    size_t answered = 0;  // requests answered so far
    explicit FakeMapHost(std::string b) : bytes(std::move(b)), stated_crc(Crc(bytes)) {}
    // Answers every request the client sent since the last call; true when there was one.
    bool AnswerNew() {
        const std::vector<uint32_t> requests = Requests();
        bool any = false;
        while (answered < requests.size()) {
            const uint32_t offset = requests[answered++];
            const uint32_t size = static_cast<uint32_t>(bytes.size());
            const uint32_t end = std::min<uint32_t>(size, offset + 38400);
            for (uint32_t at = offset; at < end; at += 1200)
                Deliver(LocalAddress(kHostPort),
                        MapData(size, stated_crc, at, bytes.substr(at, std::min<uint32_t>(1200, end - at))));
            any = true;
        }
        return any;
    }
};

}  // namespace dltest
