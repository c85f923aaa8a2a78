// The admission record of a server-requested sound: written by the server into svc_sound,
// applied by the client's mixer. Field order is the wire order.
#pragma once

#include <cstdint>

struct sound_policy_t {
    int32_t priority;
    uint32_t cooldown_key;
    uint32_t request_id;
    uint16_t flags;
    uint16_t cooldown_ms;
    uint8_t category;
    uint8_t max_in_category;
    uint8_t max_total;
    uint8_t max_same;
};
static_assert(sizeof(sound_policy_t) == 20);
