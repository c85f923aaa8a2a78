// Packets per second through the packet layer against a raw sendto/recvfrom loop on the same
// sockets (UDP on 127.0.0.1), and loopback rings that must not allocate once they are grown.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "common/cvar.h"
#include "common/net.h"
#include "platform/net_udp.h"

// Sends batches of 64 packets and reads them back, once with bare socket calls, once through the
// packet layer and once over the in-process loopback route. The two UDP benchmarks use one pair of
// sockets, opened on first use and shared until the process exits. The loopback benchmark also
// reads an allocation counter fed by the malloc at the end of the file, which forwards to the
// glibc function declared here so that it does not call itself.
extern "C" void *__libc_malloc(size_t size);

namespace {

constexpr int kBatch = 64;        // packets in flight before they are read back
constexpr uint32_t kPacket = 200;  // bytes, a typical frame of a small game
long heap_allocations = 0;

struct Sockets {
    Sockets() {
        NET_Init();
        // Binding to port 0 lets the system pick a free port. The probe is closed again before the
        // game's sockets are configured, because it would otherwise still hold the number they are
        // given.
        const int probe = Sys_UDPCreate();
        Sys_UDPBind(probe, 0);
        port = Sys_UDPLocalPort(probe);
        Sys_UDPClose(probe);
        // The port has to be in the variable before NET_Config runs, so that the sockets opened
        // there match the address built below.
        Cvar_Set("game_port", std::to_string(port).c_str());
        NET_Config(true);
        server.type = NA_IP;
        // The other two address bytes stay zero from the initialiser, giving 127.0.0.1.
        server.ip[0] = 127, server.ip[3] = 1;
        server.port = NET_PortToNet(port);
    }
    ~Sockets() { NET_Config(false); }
    uint16_t port = 0;
    netadr_t server{};
};

Sockets &Shared() {
    static Sockets sockets;
    return sockets;
}

void BM_RawSendtoRecvfrom(benchmark::State &state) {
    Sockets &s = Shared();
    // Borrows the packet layer's own sockets, so both UDP benchmarks run with the same socket
    // options and buffers.
    const int tx = NET_Socket(NS_CLIENT), rx = NET_Socket(NS_SERVER);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(s.port);
    std::vector<uint8_t> out(kPacket, 'x'), in(MAX_MSGLEN);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++)
            sendto(tx, out.data(), kPacket, 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        // UDP may lose a packet, and a loop waiting for all 64 would then never end. The cap of
        // 1000000 tries gives up on the batch instead.
        for (int got = 0, spins = 0; got < kBatch && spins < 1000000; spins++) {
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            if (recvfrom(rx, in.data(), in.size(), 0, reinterpret_cast<sockaddr *>(&from), &len) > 0)
                got++;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RawSendtoRecvfrom);

void BM_NetSendGetPacket(benchmark::State &state) {
    Sockets &s = Shared();
    std::vector<uint8_t> out(kPacket, 'x'), in(MAX_MSGLEN);
    sizebuf_t msg;
    SZ_Init(&msg, in.data(), MAX_MSGLEN);
    netadr_t from;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++)
            NET_SendPacket(NS_CLIENT, kPacket, out.data(), &s.server);
        // Polls with the same cap as the raw loop, so the two differ in the calls made and not in
        // how they wait.
        for (int got = 0, spins = 0; got < kBatch && spins < 1000000; spins++)
            if (NET_GetPacket(NS_SERVER, &from, &msg))
                got++;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_NetSendGetPacket);

void BM_LoopbackRing(benchmark::State &state) {
    // Called for its side effect: the first use initialises networking.
    Shared();
    std::vector<uint8_t> out(kPacket, 'x'), in(MAX_MSGLEN);
    sizebuf_t msg;
    SZ_Init(&msg, in.data(), MAX_MSGLEN);
    netadr_t loopback{};
    NET_SendPacket(NS_SERVER, kPacket, out.data(), &loopback);  // the first packet grows the ring
    // Takes the first packet out again, so the timed batches start from an empty ring.
    NET_GetPacket(NS_CLIENT, nullptr, &msg);
    const long before = heap_allocations;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++)
            NET_SendPacket(NS_SERVER, kPacket, out.data(), &loopback);
        // Drains until nothing is left, so no backlog carries over. No cap is needed, as these
        // packets never leave the process.
        while (NET_GetPacket(NS_CLIENT, nullptr, &msg)) {
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // One allocation in 100 iterations would show as 1/6400, about 0.00016, so even a rare one is
    // visible.
    state.counters["allocs_per_packet"] =
        benchmark::Counter(static_cast<double>(heap_allocations - before) / (state.iterations() * kBatch));
}
BENCHMARK(BM_LoopbackRing);

}  // namespace

// Counts heap allocations so the loopback figure shows the steady state allocates nothing.
extern "C" void *malloc(size_t size) {
    heap_allocations++;
    return __libc_malloc(size);
}
