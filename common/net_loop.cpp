// Loopback rings between the client side and the server side of one process: ring 0 carries the
// client's packets to the server, ring 1 the server's to the client.
//
// A queued packet is a u32 length and its bytes, written at the write position and wrapping at the
// end of the storage. Positions only grow and a byte lives at position modulo capacity; capacities
// are powers of two, so the u32 positions may wrap freely. The storage doubles when needed and never
// shrinks, so a steady game allocates nothing per packet. Each ring has its own spin lock because
// the server frame may run on the worker thread while the main thread's client uses the other end.
#include "common/net.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

struct loopback_t {
    uint8_t *storage = nullptr;
    uint32_t capacity = 0;
    uint32_t read = 0;
    uint32_t write = 0;
    std::atomic<uint8_t> lock{0};
};

loopback_t loopbufs[2];

class ring_lock {
public:
    explicit ring_lock(loopback_t &ring) : ring_(ring) {
        for (int spins = 0; ring_.lock.exchange(1, std::memory_order_acquire); spins++)
            if (spins > 64)
                std::this_thread::yield();
    }
    ~ring_lock() { ring_.lock.store(0, std::memory_order_release); }
    ring_lock(const ring_lock &) = delete;
    ring_lock &operator=(const ring_lock &) = delete;

private:
    loopback_t &ring_;
};

void RingPut(loopback_t &ring, uint32_t pos, const void *src, uint32_t len) {
    const uint32_t at = pos & (ring.capacity - 1);
    const uint32_t first = len < ring.capacity - at ? len : ring.capacity - at;
    memcpy(ring.storage + at, src, first);
    memcpy(ring.storage, static_cast<const uint8_t *>(src) + first, len - first);
}

void RingGet(const loopback_t &ring, uint32_t pos, void *dst, uint32_t len) {
    const uint32_t at = pos & (ring.capacity - 1);
    const uint32_t first = len < ring.capacity - at ? len : ring.capacity - at;
    memcpy(dst, ring.storage + at, first);
    memcpy(static_cast<uint8_t *>(dst) + first, ring.storage, len - first);
}

bool RingGrow(loopback_t &ring, uint32_t needed) {
    uint32_t capacity = ring.capacity < NET_LOOP_FIRST_SIZE ? NET_LOOP_FIRST_SIZE : ring.capacity;
    while (capacity < needed)
        capacity *= 2;
    uint8_t *storage = static_cast<uint8_t *>(malloc(capacity));
    if (!storage) {
        fprintf(stderr, "NET_SendLoopPacket: could not grow queue to %u bytes\n", capacity);
        return false;
    }
    const uint32_t queued = ring.write - ring.read;
    if (queued)
        RingGet(ring, ring.read, storage, queued);
    free(ring.storage);
    ring.storage = storage;
    ring.capacity = capacity;
    ring.read = 0;
    ring.write = queued;
    return true;
}

}  // namespace

bool NET_SendLoopPacket(int which, uint32_t length, const void *data) {
    if (which < 0 || which > 1)
        return false;
    if (length == 0 || length >= MAX_MSGLEN) {
        fprintf(stderr, "NET_SendLoopPacket: bad packet length %d\n", static_cast<int>(length));
        return false;
    }
    loopback_t &ring = loopbufs[which];
    ring_lock guard(ring);
    uint32_t queued = ring.write - ring.read;
    if (static_cast<uint64_t>(queued) + length + 4 > NET_LOOP_MAX_QUEUED) {
        fprintf(stderr, "NET_SendLoopPacket: loopback overflow, dropping queued packets\n");
        ring.read = ring.write;
        queued = 0;
    }
    const uint32_t needed = queued + 4 + length;
    if (ring.capacity < needed && !RingGrow(ring, needed))
        return false;
    const uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    RingPut(ring, ring.write, header, 4);
    RingPut(ring, ring.write + 4, data, length);
    ring.write += 4 + length;
    return true;
}

uint32_t NET_GetLoopPacket(int which, netadr_t *from, sizebuf_t *msg) {
    if (which < 0 || which > 1)
        return 0;
    loopback_t &ring = loopbufs[which ^ 1];  // each side reads the ring the other side sends into
    ring_lock guard(ring);
    while (ring.read != ring.write) {
        uint8_t header[4];
        RingGet(ring, ring.read, header, 4);
        const uint32_t length =
            header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
        const uint32_t start = ring.read + 4;
        ring.read = start + length;
        if (length > msg->maxsize) {
            // Never written past the receiver's buffer: the packet is dropped whole.
            fprintf(stderr, "NET_GetLoopPacket: oversize packet from loopback\n");
            continue;
        }
        RingGet(ring, start, msg->data, length);
        msg->cursize = length;
        msg->readcount = 0;
        if (from)
            memset(from, 0, sizeof(*from));
        return length;
    }
    return 0;
}

void NET_ClearLoopPackets(int which) {
    if (which < 0 || which > 1)
        return;
    loopback_t &ring = loopbufs[which ^ 1];
    ring_lock guard(ring);
    ring.read = ring.write;
}

void NET_FreeLoopPackets() {
    for (loopback_t &ring : loopbufs) {
        ring_lock guard(ring);
        free(ring.storage);
        ring.storage = nullptr;
        ring.capacity = 0;
        ring.read = ring.write = 0;
    }
}
