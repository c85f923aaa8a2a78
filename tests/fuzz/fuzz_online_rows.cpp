// Arbitrary lobby attribute sets through the row builder, single values through the attribute
// setter, and the map verdict: a listed row is always NUL-terminated, free of control
// characters and within its fields' ranges, and a map path that is not plain is never trusted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "modules/online/online_standin.h"
#include "server/online_state.h"

namespace {

// Consumes the input front to back. Once it runs out, byte() yields 0 and text() an empty string,
// so input of any length still decodes to a complete lobby.
struct bytes_t {
    const uint8_t *p;
    size_t left;
    uint8_t byte() {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    int64_t number() {
        // Big-endian, built unsigned so that the shifts cannot overflow a signed value. If a lone
        // 0x01 remains, the missing bytes count as 0 and the result is 0x0100000000000000.
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = v << 8 | byte();
        return static_cast<int64_t>(v);
    }
    std::string text() {
        size_t n = byte();
        // Clips the length byte to what remains, which keeps the copy inside the input and left
        // from wrapping below zero.
        if (n > left)
            n = left;
        std::string t(reinterpret_cast<const char *>(p), n);
        p += n;
        left -= n;
        return t;
    }
};

void check_text(const char *field, size_t size) {
    const size_t n = strnlen(field, size);
    // strnlen returns size when it meets no NUL, so this catches an unterminated field without
    // reading past it.
    if (n >= size)
        abort();
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(field[i]) < 32)
            abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    bytes_t in{data, size};
    const uint8_t flags = in.byte();
    hub_lobby_t lobby;
    lobby.id = "lobby-1";
    lobby.owner = "0000000000000000000000000000abcd";
    lobby.bucket = flags & 1 ? "vorthane-36-0" : "vorthane-36-1";
    lobby.permission = flags & 2 ? SDK_PERMISSION_INVITE_ONLY : SDK_PERMISSION_PUBLIC_ADVERTISED;
    lobby.max_members = in.byte();
    lobby.members.assign(in.byte() % 8, lobby.owner);
    // Each pass takes at least the pick byte, so the loop ends even when the values are empty.
    while (in.left && lobby.attributes.size() < HUB_MAX_ATTRIBUTES) {
        hub_attribute_t a;
        const uint8_t pick = in.byte();
        // Half of the picks use a table key: 10 gives entry 2, while 130 reads its key from the
        // input.
        a.key = pick < 8 * 16 ? online_attributes[pick % 8].key : in.text();
        a.type = in.byte() & 1 ? SDK_ATTRIBUTE_INT64 : SDK_ATTRIBUTE_STRING;
        if (a.type == SDK_ATTRIBUTE_INT64)
            a.number = in.number();
        else
            a.text = in.text();
        if (a.key.size() > HUB_MAX_KEY)
            a.key.resize(HUB_MAX_KEY);
        lobby.attributes.push_back(a);

        // The same value straight into a row.
        online_game_t row{};
        // The target comes from pick even when the key was free text, so value types and fields
        // also meet in mismatched pairs.
        const online_attribute_t &target = online_attributes[pick % 8];
        if (Online_SetAttribute(&row, &target, a.type == SDK_ATTRIBUTE_STRING ? a.text.c_str() : nullptr, a.number) &&
            target.kind == ONLINE_ATTRIBUTE_TEXT)
            check_text(reinterpret_cast<const char *>(&row) + target.offset, target.size);
    }

    sdk_lobby_details *details = OnlineStandIn_MakeDetails(lobby);
    sdk_lobby_info_t info{};
    if (OnlineSdk_DetailsCopyInfo(details, &info) != SDK_SUCCESS)
        abort();
    online_game_t row;
    // The row is read only after it is accepted. The bucket passed here equals the lobby's when
    // flag bit 0 is set.
    if (Online_BuildRow(details, &info, "vorthane-36-0", flags & 4, &row)) {
        check_text(row.name, sizeof(row.name));
        check_text(row.map, sizeof(row.map));
        check_text(row.host, sizeof(row.host));
        check_text(row.id, sizeof(row.id));
        if (row.players < 0 || row.speed < 0 || row.slots < 0 || row.max_players < 0 || row.map_state > 3)
            abort();
        if (!Online_MapPathSafe(row.map) && row.map_state != 3)
            abort();
        // The verdict stored in the row must match a fresh check of the same path and checksum.
        if (Online_CheckMap(row.map, row.crc) != row.map_state)
            abort();
    }
    OnlineSdk_DetailsRelease(details);
    return 0;
}
