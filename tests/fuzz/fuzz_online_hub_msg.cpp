// Arbitrary bytes as a hub connection's stream, or as its control lines: every message the
// decoder accepts encodes back to the very bytes it came from, and the hub takes all of it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modules/online/online_hub.h"
#include "modules/online/online_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    OnlineHub hub;
    hub.Connect(1);
    hub.Connect(2);
    if (data[0] & 1) {
        const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
        size_t at = 0;
        for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            hub.Control(std::string_view(text).substr(at, nl - at));
        hub.Control(std::string_view(text).substr(at));
    } else {
        size_t at = 1;
        for (;;) {
            hub_msg_t msg;
            size_t used = 0;
            const int r = Hub_Decode(data + at, size - at, &msg, &used);
            if (r <= 0)
                break;
            std::string again;
            Hub_Encode(msg, &again);
            if (again.size() != used || again.compare(0, used, reinterpret_cast<const char *>(data + at), used) != 0)
                abort();
            hub.Receive(1 + static_cast<int>(msg.seq & 1), msg);
            at += used;
        }
    }
    hub.SetClock(1u << 20);
    hub.TakeDue(1);
    hub.TakeDue(2);
    hub.Disconnect(1);
    return 0;
}
