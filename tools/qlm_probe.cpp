// qlm_probe: a test client on the engine's own network code. It connects to a server, signs
// on by answering each svc_mirror on its reliable channel, and prints one line per message.
// Usage: qlm_probe --server HOST:PORT [--name NAME] [--cmd TEXT]... [--oob TEXT]
//                  [--stop-before-begin] [--silent-after MS] [--drop PERCENT] [--timeout MS]
//                  [--no-ack] [--nodelta-at N] [--frames N]
//                  [--getmap] [--mapready CRC PATH] [--mapprogress N]... [--rejoin GAME TOKEN]
// Before "begin" it takes a moment, as a client loading its assets would.
// Frames are read as a client reads them: the entity set is kept per frame and each frame is
// applied over its delta base. --no-ack sends nothing once "begin" is out, so no frame is ever
// acknowledged; --nodelta-at sends "nodelta" after the Nth frame; --frames ends after N frames.
// After each frame a line "frame bytes=N" gives the size of the packet that carried it.
// --cmd texts go out together in one message when the signon ends (or stops before "begin");
// --oob sends one connectionless text and prints the reply; --drop loses that share of the
// packets that arrive; --silent-after stops all traffic after MS milliseconds.
// In a lobby: --mapprogress reports (in order) and --mapready go out as soon as the server
// answers the connect; --getmap then downloads the lobby map window by window, prints each
// "mapdata" header and checks the whole file against the CRC the headers carry; with --frames
// the run then goes on until that many frames of the started game arrived.
// --rejoin presents a rejoin ticket (game id and token) with the connect; a "client_reject"
// reply ends the run. A ticket the server hands out prints as "svc_rejoin game=.. token=.. name=..".
// The last line gives the largest datagram that arrived. Exit codes: 0 done, 2 no reply,
// 3 protocol error.
#include "tools/qlm_probe_client.h"

#include <cstdio>

using namespace qlm_probe;

int main(int argc, char **argv) {
    probe_t p;
    if (!parse_options(argc, argv, &p.opt)) {
        fprintf(stderr,
                "usage: qlm_probe --server HOST:PORT [--name NAME] [--cmd TEXT]... [--oob TEXT] "
                "[--stop-before-begin] [--silent-after MS] [--drop PERCENT] [--timeout MS] [--no-ack] "
                "[--nodelta-at N] [--frames N] [--getmap] [--mapready CRC PATH] [--mapprogress N]... "
                "[--rejoin GAME TOKEN]\n");
        return 3;
    }
    const int code = Probe_Run(p);
    printf("largest datagram %u\n", p.largest);
    fflush(stdout);
    return code;
}
