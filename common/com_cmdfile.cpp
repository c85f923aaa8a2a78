// Command file poll: read the whole file into the command buffer when it fits, delete it in
// every case once it opened, so the writer can drop the next batch under the same name.
#include "common/com_cmdfile.h"

#include "common/cmd.h"
#include "common/cvar.h"
#include "common/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

bool Com_RunCommandFile() {
    const std::string path = Cvar_String("com_cmdfile", "");
    if (path.empty())
        return false;
    // Opened without blocking, so a FIFO with no writer cannot stop the main loop; its seek
    // fails and it is deleted unread like any file whose size cannot be taken.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return false;
    }

    long size = -1;
    if (fseeko(f, 0, SEEK_END) == 0) {
        const off_t end = ftello(f);
        size = end < 0 ? -1 : static_cast<long>(end);
    }
    const long free_room = static_cast<long>(CMD_TEXT_SIZE) - static_cast<long>(Cbuf_PendingSize()) - 1;
    // The text goes in with its newline, and the buffer keeps one byte spare: a file of
    // exactly the free room would overflow after "running" was reported, so it is not run.
    if (size < 0 || size >= free_room) {
        fclose(f);
        unlink(path.c_str());
        fprintf(stderr, "com_cmdfile: %s not run: %ld bytes, the command buffer has %u free\n", path.c_str(), size,
                static_cast<unsigned>(free_room < 0 ? 0 : free_room));
        return false;
    }

    std::string text(static_cast<size_t>(size), '\0');
    const bool read_ok = fseeko(f, 0, SEEK_SET) == 0 && fread(text.data(), 1, text.size(), f) == text.size();
    fclose(f);
    unlink(path.c_str());
    if (!read_ok) {
        fprintf(stderr, "com_cmdfile: %s does not read\n", path.c_str());
        return false;
    }
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));  // text stops at a NUL
    text += '\n';
    Cbuf_AddText(text.c_str());
    fprintf(stderr, "com_cmdfile: running %ld bytes from %s\n", size, path.c_str());
    Cbuf_Execute();
    return true;
}
