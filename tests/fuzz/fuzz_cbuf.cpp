// Arbitrary text through the command buffer, the tokeniser and the cvar commands, as a
// configuration file or a command file would deliver it: nothing may read past a buffer,
// and a value written back by the config writer's quoting must read back unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cmd.h"
#include "common/cvar.h"

namespace {

bool init() {
    freopen("/dev/null", "w", stderr);  // every unknown word prints a line
    Cmd_Init();
    Cvar_Init();
    Cmd_RemoveCommand("writeconfig");  // no files from fuzz input
    Cmd_RemoveCommand("exec");
    return true;
}

std::string quoted(const std::string &value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = init();
    (void)ready;
    std::string text(reinterpret_cast<const char *>(data), size);
    text.resize(strnlen(text.c_str(), text.size()));

    Cbuf_Init();
    Cbuf_AddText(text.c_str());
    for (int i = 0; i < 64 && Cbuf_PendingSize() > 0; ++i)
        Cbuf_Execute();  // "wait" may hold text back for a few calls

    // The writer's quoting round-trips any value without a CR or LF.
    std::string value = text.substr(0, 900);
    for (char &c : value) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    const std::string line = "seta fuzz_value " + quoted(value) + "\n";
    if (line.size() > MAX_CMD_LINE + 1)
        return 0;  // too long to run as one line, by design
    Cbuf_Init();
    Cbuf_AddText(line.c_str());
    Cbuf_Execute();
    if (value != Cvar_String("fuzz_value", ""))
        abort();
    return 0;
}
