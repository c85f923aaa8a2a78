// Console commands: registration, tokenising, dispatch, and the command and defer buffers.
//
// The command buffer keeps its pending text as a window [start, start + size) of one fixed
// array, so removing the executed line is a pointer move rather than a copy of everything
// behind it; the window slides back to the front only when an append would run off the end.
// That keeps Cbuf_Execute linear in the amount of text however many lines it holds.
#include "common/cmd.h"

#include "client/client.h"
#include "common/com_worker.h"
#include "common/common.h"
#include "common/cvar.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

cmd_function_t *cmd_functions;
const char *current_command;
int cmd_wait;
uint32_t cmd_defer_size;

namespace {

using command_index_t = std::unordered_map<std::string_view, cmd_function_t *>;

command_index_t &command_index() {
    static command_index_t *index = new command_index_t();  // lives as long as the process
    return *index;
}

int cmd_argc;
char cmd_argv[MAX_STRING_TOKENS][MAX_TOKEN_CHARS];
uint16_t cmd_argv_len[MAX_STRING_TOKENS];  // so clearing touches only what the last line used
char cmd_args[MAX_TOKEN_CHARS];

char cmd_text_buf[CMD_TEXT_SIZE];
uint32_t cmd_text_start;
uint32_t cmd_text_size;
char cmd_defer_buf[CMD_TEXT_SIZE];

// File text that did not fit the buffer: it stands logically behind the pending text and moves
// in, whole lines at a time, as the buffer drains. While it holds text, appends queue behind it.
std::string cmd_text_more;
std::string cmd_defer_more;  // the same behind the deferred text
constexpr size_t kMoreMax = 64u << 20;

// Execs run by one outermost Cbuf_Execute, so a file that execs itself cannot keep it for ever.
int cmd_execute_depth;
int cmd_execs;
bool cmd_execs_refused;

constexpr int kCmdlineMaxRestarts = 1;  // a handler-less "cmd" must not rewrite itself for ever

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

void print_discarded_defer() {
    fprintf(stderr, "Cbuf_ClearDefer: discarded %u bytes for canceled loading\n",
            cmd_defer_size + static_cast<uint32_t>(cmd_defer_more.size()));
}

// Length of the first line of the pending text, without its separator.
uint32_t find_line(const char *text, uint32_t size) {
    bool quoted = false;
    bool comment = false;
    for (uint32_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '\n')
            return i;
        if (comment)
            continue;
        if (c == '/' && i + 1 < size && text[i + 1] == '/') {
            comment = true;
            continue;
        }
        if (quoted && c == '\\' && i + 1 < size && (text[i + 1] == '"' || text[i + 1] == '\\')) {
            ++i;  // an escaped quote inside quotes neither closes them nor opens a split
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == ';' && !quoted)
            return i;
    }
    return size;
}

void drop_pending(uint32_t n) {
    cmd_text_start += n;
    cmd_text_size -= n;
    if (cmd_text_size == 0)
        cmd_text_start = 0;
}

void Cmd_Wait_f() {
    if (Cmd_Argc() < 2) {
        cmd_wait = 1;
        return;
    }
    const char *arg = Cmd_Argv(1);
    const long frames = strtol(arg, nullptr, 10);
    if (frames >= 1) {
        cmd_wait = frames > 0x7fffffff ? 0x7fffffff : static_cast<int>(frames);
        return;
    }
    fprintf(stderr, "wait: %s is no number of frames; waiting one\n", arg);
    cmd_wait = 1;
}

void Cmd_List_f() {
    uint32_t count = 0;
    for (cmd_function_t *cmd = cmd_functions; cmd; cmd = cmd->next, ++count)
        fprintf(stderr, "%s\n", cmd->name);
    fprintf(stderr, "%u commands\n", count);
}

cmd_function_t *find_command(const char *name) {
    auto &index = command_index();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

}  // namespace

void Cmd_AddCommand(const char *name, xcommand_t handler) {
    if (!name)
        return;
    if (find_command(name)) {
        fprintf(stderr, "Cmd_AddCommand: %s already defined\n", name);
        return;
    }
    auto *cmd = new cmd_function_t{cmd_functions, name, handler};
    cmd_functions = cmd;
    command_index().emplace(cmd->name, cmd);
}

void Cmd_RemoveCommand(const char *name) {
    if (!name)
        return;
    for (cmd_function_t **link = &cmd_functions; *link; link = &(*link)->next) {
        cmd_function_t *cmd = *link;
        if (strcmp(cmd->name, name) == 0) {
            *link = cmd->next;
            command_index().erase(cmd->name);
            delete cmd;
            return;
        }
    }
}

bool Cmd_Exists(const char *name) { return name && find_command(name); }

void Cmd_ForEachCommand(void (*fn)(const char *name, void *user), void *user) {
    if (!fn)
        return;
    for (cmd_function_t *cmd = cmd_functions; cmd; cmd = cmd->next)
        fn(cmd->name, user);
}

bool Cmd_PrefixMatches(const char *name, const char *prefix) {
    for (; *prefix; ++prefix, ++name) {
        if (ascii_lower(*name) != ascii_lower(*prefix))
            return false;
    }
    return true;
}

void Cmd_CommonPrefix(char *common, const char *name, bool first) {
    if (first) {
        snprintf(common, MAX_TOKEN_CHARS, "%s", name);
        return;
    }
    size_t i = 0;
    while (common[i] && ascii_lower(common[i]) == ascii_lower(name[i]))
        ++i;
    common[i] = '\0';
}

uint32_t Cmd_CompleteCommand(const char *prefix, char *out, uint32_t size, bool print) {
    if (!prefix)
        prefix = "";
    if (out && size > 0)
        out[0] = '\0';
    char common[MAX_TOKEN_CHARS] = "";
    uint32_t count = 0;
    for (cmd_function_t *cmd = cmd_functions; cmd; cmd = cmd->next) {
        if (!Cmd_PrefixMatches(cmd->name, prefix))
            continue;
        if (print)
            fprintf(stderr, "%s\n", cmd->name);
        Cmd_CommonPrefix(common, cmd->name, count == 0);
        ++count;
    }
    if (count > 0 && out && size > 0)
        snprintf(out, size, "%s", common);
    return count;
}

int Cmd_Argc() { return cmd_argc; }

const char *Cmd_Argv(int i) {
    if (i < 0 || i >= cmd_argc)
        return "";
    return cmd_argv[i];
}

char *Cmd_ArgsFrom(int start) {
    if (start < 0)
        start = 0;
    size_t len = 0;
    cmd_args[0] = '\0';
    for (int i = start; i < cmd_argc && len < MAX_TOKEN_CHARS - 1; ++i) {
        if (i > start)
            cmd_args[len++] = ' ';
        for (const char *s = cmd_argv[i]; *s && len < MAX_TOKEN_CHARS - 1; ++s)
            cmd_args[len++] = *s;
    }
    cmd_args[len < MAX_TOKEN_CHARS ? len : MAX_TOKEN_CHARS - 1] = '\0';
    return cmd_args;
}

void Cmd_TokenizeString(const char *line) {
    for (int i = 0; i < cmd_argc; ++i)
        memset(cmd_argv[i], 0, cmd_argv_len[i] + 1u);
    cmd_argc = 0;
    cmd_args[0] = '\0';
    if (!line)
        return;

    const char *p = line;
    while (*p) {
        if (cmd_argc == MAX_STRING_TOKENS)
            return;
        while (*p && Cmd_IsSpace(*p))
            ++p;
        if (!*p)
            return;
        if (p[0] == '/' && p[1] == '/')
            return;

        char *out = cmd_argv[cmd_argc];
        uint16_t len = 0;
        const int slot = cmd_argc++;
        if (*p == '"') {
            ++p;
            for (;;) {
                if (!*p)
                    break;
                if (*p == '"') {
                    ++p;
                    break;
                }
                if (len == MAX_TOKEN_CHARS - 1)
                    break;  // the rest starts the next argument
                if (p[0] == '\\' && (p[1] == '"' || p[1] == '\\')) {
                    out[len++] = p[1];
                    p += 2;
                    continue;
                }
                out[len++] = *p++;
            }
        } else {
            while (*p && !Cmd_IsSpace(*p) && !(p[0] == '/' && p[1] == '/') && len < MAX_TOKEN_CHARS - 1)
                out[len++] = *p++;
        }
        out[len] = '\0';
        cmd_argv_len[slot] = len;
    }
}

void Cmd_ExecuteString(const char *line) {
    char rewritten[MAX_TOKEN_CHARS];
    for (int restart = 0;; ++restart) {
        if (!Com_InServerWorker())
            Com_ServerWorkerCollect(true);
        Cmd_TokenizeString(line);
        if (cmd_argc == 0)
            return;
        current_command = line;

        cmd_function_t *cmd = find_command(cmd_argv[0]);
        if (cmd && cmd->handler) {
            cmd->handler();
            return;
        }
        if (cmd && restart < kCmdlineMaxRestarts) {
            // va's buffer may be the line itself; format from a copy
            snprintf(rewritten, sizeof(rewritten), "%s", line);
            line = va("cmd %s", rewritten);
            continue;
        }
        if (Cvar_Command())
            return;
        Cmd_ForwardToServer(line);
        return;
    }
}

void Cmd_ForwardToServer(const char *line) {
    if (cls.state == ca_active && line[0] != '+' && line[0] != '-' && CL_WriteStringCommand(line))
        return;
    fprintf(stderr, "Unknown command \"%s\"\n", Cmd_Argv(0));
    CON_printf("Unknown command \"%s\"", Cmd_Argv(0));
}

void Cbuf_Init() {
    cmd_text_start = 0;
    cmd_text_size = 0;
    cmd_wait = 0;
    cmd_defer_size = 0;
    cmd_text_more.clear();
    cmd_defer_more.clear();
}

uint32_t Cbuf_PendingSize() { return cmd_text_size; }

namespace {
void append_pending(const char *text, uint32_t len) {
    if (cmd_text_start + cmd_text_size + len > CMD_TEXT_SIZE) {
        memmove(cmd_text_buf, cmd_text_buf + cmd_text_start, cmd_text_size);
        cmd_text_start = 0;
    }
    memcpy(cmd_text_buf + cmd_text_start + cmd_text_size, text, len);
    cmd_text_size += len;
}

// Moves the longest run of whole lines from the front of the waiting file text that fits in
// half the buffer, so text inserted meanwhile still finds room. A newline always ends a line,
// so the cut never splits one.
void feed_from_more() {
    constexpr uint32_t kFill = CMD_TEXT_SIZE / 2;
    while (!cmd_text_more.empty()) {
        const uint32_t room = cmd_text_size < kFill ? kFill - cmd_text_size : 0;
        if (cmd_text_more.size() <= room) {
            append_pending(cmd_text_more.data(), static_cast<uint32_t>(cmd_text_more.size()));
            cmd_text_more.clear();
            return;
        }
        const size_t cut = room > 0 ? cmd_text_more.rfind('\n', room - 1) : std::string::npos;
        if (cut != std::string::npos) {
            append_pending(cmd_text_more.data(), static_cast<uint32_t>(cut + 1));
            cmd_text_more.erase(0, cut + 1);
            return;
        }
        if (cmd_text_size > 0)
            return;  // the next line fits once the buffer has drained
        // One line longer than the whole buffer: it could never run.
        const size_t nl = cmd_text_more.find('\n');
        const size_t len = nl == std::string::npos ? cmd_text_more.size() : nl;
        fprintf(stderr, "Cbuf_Execute: a line of %u bytes, more than %u, not run: %.48s\n", static_cast<unsigned>(len),
                MAX_CMD_LINE, cmd_text_more.c_str());
        cmd_text_more.erase(0, nl == std::string::npos ? len : nl + 1);
    }
}
}  // namespace

void Cbuf_AddText(const char *text) {
    if (!text)
        return;
    const size_t len = strlen(text);
    if (!cmd_text_more.empty() && cmd_text_more.size() + len <= kMoreMax) {
        cmd_text_more.append(text, len);  // behind the file text that is still waiting
        return;
    }
    if (!cmd_text_more.empty() || cmd_text_size + len >= CMD_TEXT_SIZE) {
        fprintf(stderr, "Cbuf_AddText: overflow: %u bytes, %u free\n", static_cast<unsigned>(len),
                CMD_TEXT_SIZE - cmd_text_size);
        return;
    }
    append_pending(text, static_cast<uint32_t>(len));
}

void Cbuf_AddFileText(const char *text, size_t len) {
    if (cmd_text_more.empty() && cmd_text_size + len < CMD_TEXT_SIZE) {
        append_pending(text, static_cast<uint32_t>(len));
        return;
    }
    if (cmd_text_more.size() + len > kMoreMax) {
        fprintf(stderr, "Cbuf_AddText: overflow: %zu bytes, %u free\n", len, CMD_TEXT_SIZE - cmd_text_size);
        return;
    }
    cmd_text_more.append(text, len);
    feed_from_more();
}

bool Cbuf_ExecAllowed(const char *name) {
    if (cmd_execute_depth == 0 || ++cmd_execs <= CMD_EXECS_PER_RUN)
        return true;
    if (!cmd_execs_refused)
        fprintf(stderr, "exec: %s not run: %d files were executed in this pass already (does a file exec itself?)\n",
                name, CMD_EXECS_PER_RUN);
    cmd_execs_refused = true;
    return false;
}

namespace {
// Puts text and a newline before the pending text; the caller has checked the room.
void insert_before_pending(const char *text, uint32_t len) {
    const uint32_t need = len + 1;
    if (cmd_text_start < need) {
        memmove(cmd_text_buf + need, cmd_text_buf + cmd_text_start, cmd_text_size);
        cmd_text_start = need;
    }
    cmd_text_start -= need;
    memcpy(cmd_text_buf + cmd_text_start, text, len);
    cmd_text_buf[cmd_text_start + len] = '\n';
    cmd_text_size += need;
}
}  // namespace

void Cbuf_InsertText(const char *text) {
    if (!text)
        return;
    const size_t len = strlen(text);
    if (len + cmd_text_size + 1 >= CMD_TEXT_SIZE) {
        fprintf(stderr, "Cbuf_InsertText: overflow: %u bytes, %u free\n", static_cast<unsigned>(len),
                CMD_TEXT_SIZE - cmd_text_size);
        return;
    }
    insert_before_pending(text, static_cast<uint32_t>(len));
}

void Cbuf_Execute() {
    struct pass_t {
        pass_t() {
            if (cmd_execute_depth++ == 0) {
                cmd_execs = 0;
                cmd_execs_refused = false;
            }
        }
        ~pass_t() { --cmd_execute_depth; }
    } pass;
    char line[MAX_CMD_LINE + 1];
    for (;;) {
        if (cmd_text_size == 0)
            feed_from_more();
        if (cmd_text_size == 0) {
            cmd_wait = 0;
            return;
        }
        if (cmd_wait > 0) {
            --cmd_wait;
            return;
        }
        const char *text = cmd_text_buf + cmd_text_start;
        const uint32_t len = find_line(text, cmd_text_size);
        const uint32_t consumed = len < cmd_text_size ? len + 1 : len;
        if (len > MAX_CMD_LINE) {
            fprintf(stderr, "Cbuf_Execute: a line of %u bytes, more than %u, not run: %.48s\n", len, MAX_CMD_LINE,
                    text);
            drop_pending(consumed);
        } else {
            memcpy(line, text, len);
            line[len] = '\0';
            drop_pending(consumed);
            Cmd_ExecuteString(line);
        }
        // the checks at the top also end the call after a line that set a wait
    }
}

void Cbuf_CopyToDefer() {
    if (cmd_defer_size > 0) {
        print_discarded_defer();
        cmd_defer_size = 0;
    }
    memcpy(cmd_defer_buf, cmd_text_buf + cmd_text_start, cmd_text_size);
    cmd_defer_size = cmd_text_size;
    cmd_defer_more = std::move(cmd_text_more);
    cmd_text_more.clear();
    cmd_text_start = 0;
    cmd_text_size = 0;
}

void Cbuf_InsertFromDefer() {
    if (cmd_defer_size == 0) {
        cmd_defer_more.clear();  // dropped by a canceled load
        return;
    }
    if (!cmd_defer_more.empty()) {
        // Deferred file text too long for the buffer: all of it goes before the pending text.
        std::string all(cmd_defer_buf, cmd_defer_size);
        all += cmd_defer_more;
        all += '\n';
        all.append(cmd_text_buf + cmd_text_start, cmd_text_size);
        all += cmd_text_more;
        cmd_text_start = cmd_text_size = 0;
        cmd_text_more = std::move(all);
        cmd_defer_more.clear();
        cmd_defer_size = 0;
        feed_from_more();
        return;
    }
    if (cmd_defer_size + cmd_text_size + 1 < CMD_TEXT_SIZE) {
        insert_before_pending(cmd_defer_buf, cmd_defer_size);
    } else {
        fprintf(stderr, "Cbuf_InsertFromDefer: overflow\n");
        print_discarded_defer();
    }
    cmd_defer_size = 0;
}

void Cbuf_ClearDefer() {
    if (cmd_defer_size > 0)
        print_discarded_defer();
    cmd_defer_size = 0;
    cmd_defer_more.clear();
}

void Cmd_Init() {
    Cbuf_Init();
    Cmd_AddCommand("wait", Cmd_Wait_f);
    Cmd_AddCommand("cmdlist", Cmd_List_f);
}
