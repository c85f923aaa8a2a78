// Map download from the host: the lobby's (or a rejoined game's) map fetched in windows of
// "getmap" requests, checked against the host's CRC-32 and moved into the user's map folder.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/msg.h"
#include "common/net.h"

inline constexpr uint32_t CL_MAPXFER_WINDOW = 38400;          // bytes a request asks of an IPv4 host
inline constexpr uint32_t CL_MAPXFER_WINDOW_ONLINE = 144896;  // of an online peer
inline constexpr uint32_t CL_MAPXFER_RETRY = 250;             // ms before a request is repeated
inline constexpr uint32_t CL_MAPXFER_RETRY_ONLINE = 3000;
inline constexpr uint32_t CL_MAPXFER_CHUNK_MAX = 1200;
inline constexpr uint32_t CL_MAPXFER_TOTAL_MAX = 2147483647u;
inline constexpr uint32_t CL_MAPXFER_RESTARTS = 3;  // damaged downloads asked again before giving up
inline constexpr int CL_MAPXFER_COMMAND_MAX = 319;

struct cl_mapxfer_t {
    uint8_t active;
    char name[256];
    FILE *file;
    uint32_t total;
    uint32_t crc;          // the host's
    uint32_t running_crc;  // of the bytes received
    uint32_t offset;
    uint32_t window_end;
    uint32_t last_percent;
    uint32_t last_request;  // ticks of the last request or accepted chunk
    uint32_t restarts;
};
extern cl_mapxfer_t cl_mapxfer;
extern char cl_mapxfer_confirmed[256];

// Checks the map and starts its download when it is missing.
void CL_MapTransferLobby(const char *path);
// A "mapdata" reply; false when the packet is not one.
bool CL_MapTransferPacket(const netadr_t *from, sizebuf_t *msg);
// Each client frame: repeats a request the host left unanswered.
void CL_MapTransferFrame();
void CL_MapXferRequest();
// Queues a string command of at most 319 characters.
void CL_MapXferCommand(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Closes and discards an open download; forgets the confirmed map.
void CL_MapTransferReset();
