// Small message builder shared by the message tests: a buffer of fixed room and its bytes as a vector.
// Keeps the tests about wire bytes instead of buffer bookkeeping.
#pragma once

#include <cstdint>
#include <vector>

#include "common/msg.h"

template <uint32_t N = 4096>
struct TestMsg {
    uint8_t data[N] = {};
    sizebuf_t sb{};
    TestMsg() { SZ_Init(&sb, data, N); }
    // A message to read holding exactly these bytes.
    explicit TestMsg(const std::vector<uint8_t> &bytes) : TestMsg() {
        SZ_Write(&sb, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(data, data + sb.cursize); }
    sizebuf_t *operator->() { return &sb; }
    sizebuf_t *get() { return &sb; }
};
