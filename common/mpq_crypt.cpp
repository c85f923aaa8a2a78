// MPQ crypt table, name hashing and block encryption.
// Words are handled as little-endian bytes so the code does not depend on the host's order.
#include "common/mpq_crypt.h"

#include <atomic>
#include <cstring>

// Builds one shared table of pseudo-random words on first use and derives both name hashes and
// block encryption from it. The hash type picks a row of 256 words, and the row at 1024 serves the
// cipher. Hashing, encrypting and decrypting each trigger the setup themselves, so callers need no
// order of calls.
uint32_t quenmar_buffer[MPQ_CRYPT_WORDS];
bool quenmar_buffer_ready;
recursive_lock_t quenmar_buffer_lock;

namespace {
std::atomic<bool> quenmar_built{false};  // the publishing flag; quenmar_buffer_ready mirrors it

uint32_t LoadLE32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLE32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
}  // namespace

void InitQuenmarBuffer() {
    if (quenmar_built.load(std::memory_order_acquire))
        return;
    rlock_guard guard(quenmar_buffer_lock);
    // Checked again because another thread may have built the table while this one waited; the
    // lock already orders memory, so a relaxed load is enough.
    if (quenmar_built.load(std::memory_order_relaxed))
        return;
    uint32_t seed = 0x00100001;
    // The generator runs down the five rows for each column; swapping the loops would change the
    // table, and with it every hash and key.
    for (uint32_t i = 0; i < 256; i++) {
        for (uint32_t r = 0; r < 5; r++) {
            seed = (seed * 125 + 3) % 0x2AAAAB;
            const uint32_t high = (seed & 0xFFFF) << 16;
            seed = (seed * 125 + 3) % 0x2AAAAB;
            quenmar_buffer[r * 256 + i] = high | (seed & 0xFFFF);
        }
    }
    quenmar_buffer_ready = true;
    // Published last: a thread that sees true through the acquire load also sees the finished
    // table.
    quenmar_built.store(true, std::memory_order_release);
}

uint32_t HashString(const char *name, uint32_t type) {
    InitQuenmarBuffer();
    uint32_t hash = 0x7FED7FED;
    uint32_t seed = 0xEEEEEEEE;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        uint32_t c = *p;
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        else if (c == '/')
            c = '\\';
        const uint32_t v = quenmar_buffer[(type * 256 + c) % MPQ_CRYPT_WORDS];
        hash = (hash + seed) ^ v;
        seed = seed * 33 + c + hash + 3;
    }
    return hash;
}

// Works in place on whole words; with 10 bytes, 8 are encrypted and the last 2 stay as they are.
void Mpq_EncryptBlock(void *data, size_t length, uint32_t key) {
    InitQuenmarBuffer();
    uint8_t *p = static_cast<uint8_t *>(data);
    uint32_t seed = 0xEEEEEEEE;
    for (size_t n = length / 4; n > 0; n--, p += 4) {
        const uint32_t t = quenmar_buffer[1024 + (key & 0xFF)];
        const uint32_t plain = LoadLE32(p);
        StoreLE32(p, plain ^ (key + seed + t));
        seed = t * 33 + seed * 33 + plain + 3;
        key = (key >> 11) | (0x10F11111 - (key << 21));
    }
}

void Mpq_DecryptBlock(void *data, size_t length, uint32_t key) {
    InitQuenmarBuffer();
    uint8_t *p = static_cast<uint8_t *>(data);
    uint32_t seed = 0xEEEEEEEE;
    for (size_t n = length / 4; n > 0; n--, p += 4) {
        const uint32_t t = quenmar_buffer[1024 + (key & 0xFF)];
        const uint32_t plain = LoadLE32(p) ^ (key + seed + t);
        StoreLE32(p, plain);
        // Feeds back the recovered plain word, as Mpq_EncryptBlock does, so both sides keep the
        // same seed.
        seed = t * 33 + seed * 33 + plain + 3;
        key = (key >> 11) | (0x10F11111 - (key << 21));
    }
}
