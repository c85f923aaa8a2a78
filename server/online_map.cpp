// Map checks for Internet games: the CRC-32 of a local map, the verdict on a listed game's map
// and the cache of verdicts. A lobby names its map, so only plain relative map paths are opened.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "server/online_state.h"

// The extension needs something before it: "a.vrm" passes and ".vrm" does not. Two dots are
// refused anywhere, even inside a name such as "a..b.vrm".
bool Online_MapPathSafe(const char *map) {
    if (!map || !*map || map[0] == '/' || map[0] == '\\' || strstr(map, "..") || strchr(map, ':'))
        return false;
    size_t length = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(map); *p; ++p, ++length)
        if (*p < 0x20)
            return false;
    return length > 4 && (strcasecmp(map + length - 4, ".vrm") == 0 || strcasecmp(map + length - 4, ".vrx") == 0);
}

bool Online_MapCrc(const char *map, uint32_t *crc) {
    if (!crc || !Online_MapPathSafe(map))
        return false;
    fs_stream_t stream;
    if (!FS_OpenStream(map, &stream))
        return false;
    // An empty file counts as unreadable, and the stream is closed whatever the CRC result.
    const bool ok = stream.size > 0 && FS_CrcStream(&stream, crc);
    FS_CloseStream(&stream);
    return ok;
}

// Gives 0 for a match, 1 for an unreadable map whose path is valid for a user map, 2 for a
// different CRC and 3 for an unusable path.
uint32_t Online_MapVerdict(const char *map, bool readable, uint32_t crc, uint32_t local_crc) {
    if (!Online_MapPathSafe(map))
        return 3;
    if (readable)
        return crc == local_crc ? 0 : 2;
    return FS_UserMapPathValid(map) ? 1 : 3;
}

uint32_t Online_CheckMap(const char *map, uint32_t crc) {
    uint32_t local = 0;
    const bool readable = Online_MapCrc(map, &local);
    return Online_MapVerdict(map, readable, crc, local);
}

uint32_t Online_MapState(const char *map, uint32_t crc) {
    // A path too long for the cache is checked afresh each time, as its shortened copy would not
    // match it.
    if (!map || strlen(map) >= sizeof(online.map_checks[0].map))
        return Online_CheckMap(map, crc);
    for (uint32_t i = 0; i < online.num_map_checks; ++i) {
        const online_map_check_t &c = online.map_checks[i];
        // The local CRC is cached, not the verdict, so games naming the same map with different
        // CRCs are each judged correctly.
        if (strcmp(c.map, map) == 0)
            return Online_MapVerdict(map, c.readable, crc, c.crc);
    }
    // A full cache starts again from empty.
    if (online.num_map_checks >= ONLINE_MAP_CHECKS)
        online.num_map_checks = 0;
    online_map_check_t &c = online.map_checks[online.num_map_checks++];
    c = {};
    snprintf(c.map, sizeof(c.map), "%s", map);
    c.readable = Online_MapCrc(map, &c.crc);
    return Online_MapVerdict(map, c.readable, crc, c.crc);
}
