// Dedicated server console: bytes from standard input gather into a line of at most 255
// characters (the rest of a longer line is dropped); each non-empty line runs at once.
// Partial lines wait for their newline across iterations, so the loop never blocks on input.
#include "common/com_loop.h"

#include "common/cmd.h"
#include "platform/sys_console.h"

namespace {
constexpr int kMaxConsoleLine = 255;
char line[kMaxConsoleLine + 1];
int pos;
bool console_ended;
}  // namespace

bool Com_DedicatedConsoleOpen() { return !console_ended; }

void Com_DedicatedConsoleFrame() {
    if (console_ended)
        return;
    char chunk[4096];
    for (;;) {
        const int n = Sys_ConsoleRead(chunk, sizeof(chunk));
        if (n == 0)
            return;
        if (n < 0) {
            pos = 0;  // the partial line is dropped at the end of input
            console_ended = true;
            return;
        }
        for (int i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c != '\n') {
                if (pos < kMaxConsoleLine)
                    line[pos++] = c;
                continue;
            }
            line[pos] = '\0';
            const bool empty = pos == 0;
            pos = 0;
            if (empty)
                continue;
            Cbuf_AddText(line);
            Cbuf_AddText("\n");
            Cbuf_Execute();
        }
    }
}
