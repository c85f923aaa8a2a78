// Rejoin tickets: the lines of "rejoin.txt" in the user folder (at most 8, newest first, one per
// game id), the ticket the host hands over in a game, and the sign-on that presents one.
#pragma once

#include <cstdint>

#include "client/client.h"
#include "common/msg.h"

inline constexpr int CL_REJOIN_MAX = 8;           // tickets kept in the file
inline constexpr int CL_REJOIN_LINE_MAX = 511;    // characters of a line read back
inline constexpr const char *CL_REJOIN_FILE = "rejoin.txt";

// One line of the file into a ticket; false for a line that is not one.
bool CL_RejoinParseLine(const char *line, rejoin_t *out);
// The valid tickets of the file in its order; 0 when there is no file.
int CL_RejoinLoad(rejoin_t out[CL_REJOIN_MAX]);
// The newest ticket for a game id; out may be missing. An empty id finds nothing.
bool CL_RejoinFind(const char *game, rejoin_t *out);
// Puts a ticket at the top of the file, replacing an older one of its game.
void CL_RejoinStore(const rejoin_t *ticket);
// The ticket of the current attempt (none clears it); stops waiting for a download.
void CL_RejoinSelect(const rejoin_t *ticket);
// svc_rejoin: the host's ticket for the game this client plays.
void CL_ParseRejoin(sizebuf_t *msg);
// The host accepted the connection: "new", or the rejoined game's map download first.
void CL_RejoinSignon();
// When waiting for a download: stop waiting and send "new".
void CL_RejoinMapReady();
// Whether the current attempt's ticket may go to this address: only to the host it was issued by.
bool CL_RejoinPresentedTo(const netadr_t *to);
