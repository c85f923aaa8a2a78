// Command-line table and passes: "-config"/"-connect"/"-data" values, the value-less switches,
// "+set" and "+cvar value" settings, and the "+command" lines queued after start-up.
#include "common/com_args.h"

#include "common/cmd.h"
#include "common/common.h"
#include "common/cvar.h"

#include <cstring>
#include <string>

namespace {
// Start-up stores the argument pointers once, and the passes then walk the table from index 1,
// past the program name. A used entry is pointed at an empty string rather than removed, so
// indexes and the count still hold for later passes. The early pass must run with clear set before
// the late one, or settings it has already applied would be queued as commands too.
const char *com_argv[MAX_NUM_ARGVS + 1];
int com_argc;

bool starts_option(const char *arg) { return (arg[0] == '+' || arg[0] == '-') && arg[1] != '\0'; }

// White space, quotes and semicolons would split the argument; "//" would turn its rest into
// a comment (a web address, for instance), so it is quoted as well.
bool needs_quotes(const char *arg) {
    for (const char *p = arg; *p; ++p) {
        const char c = *p;
        if (Cmd_IsSpace(c) || c == '"' || c == ';')
            return true;
        if (c == '/' && p[1] == '/')
            return true;
    }
    return false;
}

// Keeps an argument one word in the queued line: a;b goes in as "a;b" with its quotes, and inside
// quotes a quote or backslash gets a backslash before it. A cleared entry adds only a space.
void append_argument(std::string &line, const char *arg) {
    line += ' ';
    if (!needs_quotes(arg)) {
        line += arg;
        return;
    }
    line += '"';
    for (const char *p = arg; *p; ++p) {
        if (*p == '"' || *p == '\\')
            line += '\\';
        line += *p;
    }
    line += '"';
}
}  // namespace

// Only pointers are kept, so argv's strings must outlive the table. A null or over-long argument
// becomes an empty entry, which leaves its neighbours at their own indexes.
void COM_InitArgv(int argc, char **argv) {
    if (argc > MAX_NUM_ARGVS) {
        Com_Error(0, "argc > MAX_NUM_ARGVS\n");
        argc = MAX_NUM_ARGVS;
    }
    com_argc = argc < 0 ? 0 : argc;
    for (int i = 0; i < com_argc; ++i) {
        const char *arg = argv ? argv[i] : nullptr;
        com_argv[i] = (!arg || strlen(arg) >= MAX_ARG_CHARS) ? "" : arg;
    }
    com_argv[com_argc] = nullptr;
}

int COM_Argc() { return com_argc; }

const char *COM_Argv(int i) {
    if (i < 0 || i >= com_argc || !com_argv[i])
        return "";
    return com_argv[i];
}

char **COM_ArgvTable() { return const_cast<char **>(com_argv); }

void COM_ClearArgv(int i) {
    if (i >= 0 && i < com_argc && com_argv[i])
        com_argv[i] = "";
}

// Matches only when another entry follows, and takes that entry as the value even if it begins
// with a sign.
bool Cvar_ApplyDashArg(int *index, const char *name) {
    const int i = *index;
    const char *arg = COM_Argv(i);
    if (arg[0] != '-' || strcmp(arg + 1, name) != 0 || i + 1 >= com_argc)
        return false;
    Cvar_Set(name, COM_Argv(i + 1));
    *index = i + 1;  // the caller's step moves past the value
    return true;
}

// Callers strip the sign first. True means the word is used up; slm and ovd write the same cvar,
// so within one pass the later one wins.
bool Cvar_ApplyBooleanCommandLineFlag(const char *word) {
    if (!word || !*word)
        return false;
    if (strcmp(word, "vid_modes") == 0)
        Cvar_Set("vid_modes", "1");
    else if (strcmp(word, "com_fast_forward") == 0)
        Cvar_Set("com_fast_forward", "1");
    else if (strcmp(word, "slm") == 0)
        Cvar_Set("fs_expansion", "1");
    else if (strcmp(word, "ovd") == 0)
        Cvar_Set("fs_expansion", "0");
    else
        return false;
    return true;
}

void Cvar_ApplyConfigCommandLine() {
    for (int i = 1; i < com_argc; ++i)
        Cvar_ApplyDashArg(&i, "config");
}

void Cvar_ApplyCommandLine() {
    for (int i = 1; i < com_argc; ++i) {
        if (Cvar_ApplyDashArg(&i, "connect") || Cvar_ApplyDashArg(&i, "data"))
            continue;
        const char *arg = COM_Argv(i);
        if (arg[0] == '-')
            Cvar_ApplyBooleanCommandLineFlag(arg + 1);
    }
}

void Cbuf_AddEarlyCommands(bool clear) {
    const int argc = com_argc;
    int i = 1;
    while (i < argc) {
        const char *arg = COM_Argv(i);
        // Both words are taken as they stand, so a value such as -5 works here, while after +name
        // it counts as the next option. With fewer than two words left, +set falls through to the
        // checks below.
        if (strcmp(arg, "+set") == 0 && i + 2 < argc) {
            Cvar_Set(COM_Argv(i + 1), COM_Argv(i + 2));
            if (clear) {
                COM_ClearArgv(i);
                COM_ClearArgv(i + 1);
                COM_ClearArgv(i + 2);
            }
            i += 3;
            continue;
        }
        if (arg[0] != '+') {
            ++i;
            continue;
        }
        const char *rest = arg + 1;
        if (Cvar_ApplyBooleanCommandLineFlag(rest)) {
            if (clear)
                COM_ClearArgv(i);
            ++i;
            continue;
        }
        bool exists;
        {
            // The read lock covers just the lookup; only a bool leaves this block, so no cvar
            // pointer outlives the lock.
            rlock_guard guard(cvar_lock);
            exists = *rest && Cvar_FindVar(rest) != nullptr;
        }
        if (!exists) {
            ++i;  // a command: the late pass queues it
            continue;
        }
        if (i + 1 >= argc) {
            Cvar_Set(rest, "1");
            if (clear)
                COM_ClearArgv(i);
            ++i;
        } else if (starts_option(COM_Argv(i + 1))) {
            Cvar_Set(rest, "1");
            if (clear)
                COM_ClearArgv(i);
            ++i;  // the next option is read on its own
        } else {
            Cvar_Set(rest, COM_Argv(i + 1));
            if (clear) {
                COM_ClearArgv(i);
                COM_ClearArgv(i + 1);
            }
            i += 2;
        }
    }
}

bool Cbuf_AddLateCommands() {
    bool queued = false;
    const int argc = com_argc;
    for (int i = 1; i < argc; ++i) {
        const char *arg = COM_Argv(i);
        if (arg[0] != '+')
            continue;
        std::string line = arg + 1;
        int j = i + 1;
        // With +load a b;c +maps, this stops at +maps and the first line reads load a "b;c".
        for (; j < argc && !starts_option(COM_Argv(j)); ++j)
            append_argument(line, COM_Argv(j));
        line += '\n';
        Cbuf_AddText(line.c_str());
        queued = true;
        // The loop's own step then lands on j, the option that ended this line.
        i = j - 1;
    }
    return queued;
}
