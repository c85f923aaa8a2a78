// Console variables: lookup, set with retiring of replaced strings, aliases, the cvar commands,
// executing and writing configuration files.
//
// The list cvar_vars keeps registration order (newest first) for listing and writing; a hash
// index over names beside it makes every lookup a few probes however many cvars exist.
// While the server worker thread may hold a string from Cvar_String, a set does not free the
// old string but retires it until the main loop says no frame is in flight.
#include "common/cvar.h"

#include "client/client.h"
#include "common/cmd.h"
#include "common/cvar_table.h"
#include "common/files.h"
#include "common/fs_dirwalk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Stores named text values together with their float and integer readings. Cvar_Init registers the
// commands and creates the defaults while aliases may still be declared; Cvar_EndConfig closes
// that period. Configuration text goes into the command buffer and comes back through set, seta,
// cvar_alias and Cvar_Command, and Cvar_WriteConfig writes archived cvars as seta lines that take
// the same way back. The list, the index, the aliases and the retired strings are shared under
// cvar_lock, which must be recursive because functions that hold it call others that take it.
recursive_lock_t cvar_lock;
cvar_t *cvar_vars;

namespace {

// The alias owns its name. target is a real cvar and not another alias, so one step resolves it.
struct cvar_alias_t {
    char *name;
    cvar_t *target;
    cvar_alias_t *next;
};

// The keys are views into var->name and alias->name, not copies, so an entry must be erased before
// the name behind it is freed.
struct cvar_index_t {
    std::unordered_map<std::string_view, cvar_t *> vars;
    std::unordered_map<std::string_view, cvar_alias_t *> aliases;
};

// Made with new and not deleted, so no static destructor takes the maps away from code that still
// looks up cvars during exit.
cvar_index_t &index() {
    static cvar_index_t *idx = new cvar_index_t();  // lives as long as the process
    return *idx;
}

cvar_alias_t *aliases;
// True from Cvar_Init to Cvar_EndConfig; outside that time Cvar_Alias_f adds no new alias.
bool aliases_open;
// While true, a replaced string goes to cvar_retired instead of being freed at once.
bool cvar_concurrent;
char **cvar_retired;
uint32_t cvar_retired_count;
uint32_t cvar_retired_capacity;
char config_path[MAX_OSPATH];

// Cvar_WriteConfig renames through this pointer; Cvar_SetRenameHook swaps it, and null brings back
// rename.
int (*rename_hook)(const char *, const char *) = rename;

constexpr const char *kRefusedName = "r_module";  // never a cvar: the renderer binding is fixed
constexpr uint32_t kRetiredInitialCapacity = 16;

// The caller owns the copy and must handle null when memory runs out; s itself must not be null.
char *copy_string(const char *s) {
    const size_t len = strlen(s);
    auto *out = static_cast<char *>(malloc(len + 1));
    if (out)
        memcpy(out, s, len + 1);
    return out;
}

// Ignores aliases, which lets Cvar_Alias_f find a real cvar that still holds the old name. name
// must not be null.
cvar_t *find_plain(const char *name) {
    auto &vars = index().vars;
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second;
}

cvar_alias_t *find_alias(const char *name) {
    auto &al = index().aliases;
    auto it = al.find(name);
    return it == al.end() ? nullptr : it->second;
}

// Keeps a replaced string alive while another thread may still read it.
void retire_string(char *s) {
    if (cvar_retired_count == cvar_retired_capacity) {
        // Capacity grows 16, 32, 64 and so on.
        const uint32_t cap = cvar_retired_capacity ? cvar_retired_capacity * 2 : kRetiredInitialCapacity;
        auto *grown = static_cast<char **>(realloc(cvar_retired, cap * sizeof(char *)));
        // A failed realloc leaves the old array valid. The string is given up without being freed,
        // since a reader may still hold it.
        if (!grown) {
            fprintf(stderr, "Cvar_Set: out of memory keeping a replaced value; it stays allocated\n");
            return;
        }
        cvar_retired = grown;
        cvar_retired_capacity = cap;
    }
    cvar_retired[cvar_retired_count++] = s;
}

// Returns the refused-name verdict: true when the name may not be a cvar.
bool refuse_name(const char *name) {
    // The fixed name is refused without a message; other bad names, null included, are reported.
    if (name && strcmp(name, kRefusedName) == 0)
        return true;
    if (!Cvar_NameIsValid(name)) {
        fprintf(stderr, "Cvar_Get: invalid cvar name \"%s\"\n", name ? name : "");
        return true;
    }
    return false;
}

// Links the cvar only when all its allocations succeeded, so a failure leaves the list and index
// as they were. The caller holds cvar_lock and has checked that the name is free, since emplace
// would keep an existing entry.
cvar_t *create_var(const char *name, const char *value, uint32_t flags) {
    auto *var = static_cast<cvar_t *>(calloc(1, sizeof(cvar_t)));
    if (!var)
        return nullptr;
    var->name = copy_string(name);
    var->string = copy_string(value);
    if (!var->name || !var->string) {
        free(var->name);
        free(var->string);
        free(var);
        return nullptr;
    }
    var->flags = flags;
    var->modified = 1;
    Cvar_ParseReadings(var->string, &var->value, &var->integer);
    var->next = cvar_vars;
    cvar_vars = var;
    index().vars.emplace(var->name, var);
    return var;
}

// Takes the cvar out of the list and index but frees nothing. Walking the links rather than the
// nodes lets the head be removed like any other entry. It must run before var->name is freed,
// because the index key points into it.
void unlink_var(cvar_t *var) {
    for (cvar_t **link = &cvar_vars; *link; link = &(*link)->next) {
        if (*link == var) {
            *link = var->next;
            break;
        }
    }
    index().vars.erase(var->name);
}

// choose_mode acts on map and connect, so writing them would make later starts load that map or
// join that host again.
bool is_unwritten(const char *name) {
    return strcmp(name, "map") == 0 || strcmp(name, "connect") == 0 || strcmp(name, kRefusedName) == 0;
}

// Value between double quotes as the tokeniser reads it back: \" and \\ escaped. CR and LF
// cannot be escaped and would end the line on reading, so they are stored as spaces.
bool write_quoted(FILE *f, const char *value) {
    if (fputc('"', f) == EOF)
        return false;
    for (const char *p = value; *p; ++p) {
        char c = *p;
        // The value a"b\c is written as "a\"b\\c".
        if (c == '"' || c == '\\') {
            if (fputc('\\', f) == EOF)
                return false;
        } else if (c == '\n' || c == '\r') {
            c = ' ';
        }
        if (fputc(c, f) == EOF)
            return false;
    }
    return fputc('"', f) != EOF;
}

// Keeps the lock while printing, so the string cannot be replaced in the middle of it.
void print_set_value(const char *name) {
    rlock_guard guard(cvar_lock);
    cvar_t *var = Cvar_FindVar(name);
    if (var)
        fprintf(stderr, "\"%s\" is \"%s\"\n", name, var->string);
    else
        fprintf(stderr, "\"%s\" is undefined\n", name);
}

void Cvar_Set_f() {
    if (Cmd_Argc() < 2) {
        fprintf(stderr, "usage: set <name> <value>\n");
        return;
    }
    if (Cmd_Argc() == 2) {
        print_set_value(Cmd_Argv(1));
        return;
    }
    Cvar_Set(Cmd_Argv(1), Cmd_ArgsFrom(2));
}

// With a name alone this prints the value through Cvar_Set_f and leaves the flags alone. Otherwise
// the lock spans both the set and the flag; for an alias the flag lands on its target, and it is
// added even when the value did not change.
void Cvar_SetA_f() {
    if (Cmd_Argc() < 3) {
        Cvar_Set_f();
        return;
    }
    rlock_guard guard(cvar_lock);
    cvar_t *var = Cvar_Set(Cmd_Argv(1), Cmd_ArgsFrom(2));
    if (var)
        var->flags |= CVAR_ARCHIVE;
}

void Cvar_List_f() {
    rlock_guard guard(cvar_lock);
    uint32_t count = 0;
    for (cvar_t *var = cvar_vars; var; var = var->next, ++count) {
        const char mark = (var->flags & CVAR_ARCHIVE) ? '*' : ' ';
        if (var->help)
            fprintf(stderr, "%c %-28s \"%s\"  — %s\n", mark, var->name, var->string, var->help);
        else
            fprintf(stderr, "%c %s \"%s\"\n", mark, var->name, var->string);
    }
    fprintf(stderr, "%u cvars\n", count);
}

void Cvar_Exec_f() {
    if (Cmd_Argc() != 2) {
        fprintf(stderr, "usage: exec <filename>\n");
        return;
    }
    const char *name = Cmd_Argv(1);
    if (!Cbuf_ExecAllowed(name))
        return;
    if (!Cvar_LoadConfig(name))
        fprintf(stderr, "exec: %s is no game file and no disk file\n", name);
}

void Cvar_WriteConfig_f() { Cvar_WriteConfig(Cmd_Argc() >= 2 ? Cmd_Argv(1) : nullptr); }

// Makes the old name stand for the canonical cvar. If a cvar already exists under the old name,
// its value and flags move to the target and it is removed: with old at 5 and archived, and the
// target at 1, the target ends at 5 and archived.
void Cvar_Alias_f() {
    const char *old_name = Cmd_Argv(1);
    const char *canonical = Cmd_Argv(2);
    if (Cmd_Argc() != 3 || !Cvar_NameIsValid(old_name) || !Cvar_NameIsValid(canonical) ||
        strcmp(old_name, canonical) == 0) {
        fprintf(stderr, "usage: cvar_alias <old-name> <canonical-name>\n");
        return;
    }
    rlock_guard guard(cvar_lock);
    // This lookup follows aliases, so naming an alias as the canonical name yields its real cvar
    // and no chains arise.
    cvar_t *target = Cvar_FindVar(canonical);
    if (!target) {
        fprintf(stderr, "cvar_alias: define canonical cvar %s first\n", canonical);
        return;
    }
    // Checked before aliases_open, so repeating the same declaration is a silent no-op even after
    // start-up.
    if (cvar_alias_t *existing = find_alias(old_name)) {
        if (existing->target != target)
            fprintf(stderr, "cvar_alias: %s already names %s\n", old_name, existing->target->name);
        return;
    }
    // The merge below frees the old cvar, so a module that had kept a pointer to it would be left
    // with freed memory.
    if (!aliases_open) {
        fprintf(stderr, "cvar_alias: declare %s in startup config before modules cache cvars\n", old_name);
        return;
    }
    // After cvar_alias a b, the line cvar_alias b a resolves a to b itself; going on would merge b
    // into itself and free it.
    if (Cvar_FindVar(old_name) == target) {
        fprintf(stderr, "cvar_alias: %s would replace its own canonical name\n", old_name);
        return;
    }
    auto *alias = static_cast<cvar_alias_t *>(calloc(1, sizeof(cvar_alias_t)));
    // Both allocations come before the first change, so running out of memory leaves all cvars and
    // aliases as they were.
    char *alias_name = alias ? copy_string(old_name) : nullptr;
    if (!alias_name) {
        free(alias);
        fprintf(stderr, "cvar_alias: out of memory\n");
        return;
    }
    if (cvar_t *old = find_plain(old_name)) {
        Cvar_Set(target->name, old->string);
        target->flags |= old->flags;
        // Aliases of the removed cvar move along; otherwise they would point at freed memory.
        for (cvar_alias_t *a = aliases; a; a = a->next) {
            if (a->target == old)
                a->target = target;
        }
        unlink_var(old);
        if (cvar_concurrent)
            retire_string(old->string);  // another thread may still read it
        else
            free(old->string);
        free(old->name);
        free(old);
    }
    alias->name = alias_name;
    alias->target = target;
    alias->next = aliases;
    aliases = alias;
    index().aliases.emplace(alias->name, alias);
}

// The folder of the configuration file, for its writers' lock.
FsFd config_folder(const char *path) {
    const char *slash = path ? strrchr(path, '/') : nullptr;
    // cfg/a.cfg gives cfg, /a.cfg keeps its slash and gives /, and a bare a.cfg gives the working
    // folder.
    const std::string dir = slash ? std::string(path, size_t(slash - path) + (slash == path ? 1 : 0)) : ".";
    return FsFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// "<base>." and the six characters mkstemp puts in place of its template's X's.
bool is_config_temp(const char *name, const std::string &base) {
    // Equal first characters prove that name is at least as long as base, so reading the character
    // after them stays inside the string. For base config.cfg, config.cfg.aB3x9Z matches and
    // config.cfg.old does not.
    if (strncmp(name, base.c_str(), base.size()) != 0 || name[base.size()] != '.')
        return false;
    const char *tail = name + base.size() + 1;
    if (strlen(tail) != 6)
        return false;
    for (const char *p = tail; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)))
            return false;
    return true;
}

// Only a regular file is read, and it is opened without blocking, so a FIFO or a device
// named by "exec" cannot hold start-up.
bool read_disk_file(const char *path, char **text) {
    FsFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "exec: %s is no regular file; not read\n", path);
        return false;
    }
    if (st.st_size >= 0x7fffffff)
        return false;
    const size_t size = static_cast<size_t>(st.st_size);
    char *buf = static_cast<char *>(malloc(size + 1));
    size_t got = 0;
    // read may return less than asked or be interrupted by a signal, so it repeats until the size
    // from fstat is reached. A file that shrank meanwhile ends the loop early and counts as a
    // failure.
    while (buf && got < size) {
        const ssize_t n = read(fd.get(), buf + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (!buf || got != size) {
        free(buf);
        return false;
    }
    // The caller measures the text with strlen. On success it owns the buffer and frees it.
    buf[size] = '\0';
    *text = buf;
    return true;
}

}  // namespace

bool Cvar_WriteQuoted(FILE *f, const char *value) { return write_quoted(f, value); }

// Reads the number at the start of the text: 12abc gives 12, abc gives 0, and -2.7 gives the
// integer -2. The integer is taken from the float, so 16777217 becomes 16777216.
void Cvar_ParseReadings(const char *text, float *value, int32_t *integer) {
    char *end = nullptr;
    float f = strtof(text, &end);
    if (end == text)
        f = 0.0f;
    *value = f;
    // Converting NaN or an out-of-range float to an integer is undefined, so these cases are
    // settled first: 1e10 gives INT32_MAX, nan gives 0.
    if (std::isnan(f))
        *integer = 0;
    else if (f >= 2147483648.0f)
        *integer = INT32_MAX;
    else if (f <= -2147483648.0f)
        *integer = INT32_MIN;
    else
        *integer = static_cast<int32_t>(f);
}

void Cvar_SetRenameHook(int (*rename_fn)(const char *, const char *)) { rename_hook = rename_fn ? rename_fn : rename; }

// Names are written without quotes in the seta lines, so a space, quote or semicolon would break
// the line when it is read back.
bool Cvar_NameIsValid(const char *name) {
    if (!name || !*name)
        return false;
    for (const char *p = name; *p; ++p) {
        if (Cmd_IsSpace(*p) || *p == '"' || *p == ';')
            return false;
    }
    return true;
}

// Takes no lock itself: callers hold cvar_lock for the lookup and for as long as they use the
// result.
cvar_t *Cvar_FindVar(const char *name) {
    if (!name)
        return nullptr;
    if (cvar_alias_t *alias = find_alias(name))
        return alias->target;
    return find_plain(name);
}

// The default counts only when the cvar is new. If a configuration has already set it to 3, a
// default of 1 changes nothing, but the flags are still added. Returns null for a refused name or
// when memory runs out.
cvar_t *Cvar_Get(const char *name, const char *default_value, uint32_t flags) {
    rlock_guard guard(cvar_lock);
    if (refuse_name(name))
        return nullptr;
    if (cvar_t *var = Cvar_FindVar(name)) {
        var->flags |= flags;
        return var;
    }
    return create_var(name, default_value ? default_value : "", flags);
}

cvar_t *Cvar_GetD(const char *name, const char *default_value, uint32_t flags, const char *help) {
    rlock_guard guard(cvar_lock);
    cvar_t *var = Cvar_Get(name, default_value, flags);
    // Only the pointer is kept, so the help text must live as long as the cvar.
    if (var)
        var->help = help;
    return var;
}

// Creates an unknown name without flags. When memory runs out for an existing cvar, it keeps its
// old value and is still returned.
cvar_t *Cvar_Set(const char *name, const char *value) {
    if (!value)
        value = "";
    rlock_guard guard(cvar_lock);
    if (refuse_name(name))
        return nullptr;
    cvar_t *var = Cvar_FindVar(name);
    if (!var)
        return create_var(name, value, 0);
    // An equal value leaves modified untouched and replaces no string.
    if (strcmp(var->string, value) == 0)
        return var;
    // Copied before the old string is released, because value may point into that string.
    char *copy = copy_string(value);
    if (!copy) {
        fprintf(stderr, "Cvar_Set: out of memory setting %s\n", name);
        return var;
    }
    char *old = var->string;
    var->string = copy;
    if (cvar_concurrent)
        retire_string(old);
    else
        free(old);
    var->modified = 1;
    Cvar_ParseReadings(var->string, &var->value, &var->integer);
    return var;
}

void Cvar_SetValue(const char *name, float value) {
    char text[64];
    // %g keeps six significant digits, and the readings are parsed from that text: 1234567 is
    // stored as 1.23457e+06 and reads back as 1234570.
    snprintf(text, sizeof(text), "%g", static_cast<double>(value));
    Cvar_Set(name, text);
}

// The pointer outlives the lock. It stays good until the cvar is next changed or, with retiring
// on, until Cvar_ReleaseRetired; copy the text to keep it longer.
const char *Cvar_String(const char *name, const char *default_value) {
    rlock_guard guard(cvar_lock);
    cvar_t *var = Cvar_FindVar(name);
    return var ? var->string : default_value;
}

float Cvar_Value(const char *name, float default_value) {
    rlock_guard guard(cvar_lock);
    cvar_t *var = Cvar_FindVar(name);
    return var ? var->value : default_value;
}

// The default is for unknown names only; an existing cvar whose text is no number gives 0.
int Cvar_Integer(const char *name, int default_value) {
    rlock_guard guard(cvar_lock);
    cvar_t *var = Cvar_FindVar(name);
    return var ? var->integer : default_value;
}

uint32_t Cvar_Flags(const char *name) {
    rlock_guard guard(cvar_lock);
    cvar_t *var = Cvar_FindVar(name);
    return var ? var->flags : 0;
}

void Cvar_Describe(const char *name, const char *help) {
    rlock_guard guard(cvar_lock);
    if (cvar_t *var = Cvar_FindVar(name))
        var->help = help;
}

void Cvar_ForEachVariable(void (*fn)(const char *name, void *user), void *user) {
    if (!fn)
        return;
    // fn runs with the lock held, so it must not remove a cvar from the list being walked.
    rlock_guard guard(cvar_lock);
    for (cvar_t *var = cvar_vars; var; var = var->next)
        fn(var->name, user);
}

// Returns the number of matches and puts their longest common beginning in out, which stays empty
// without a match. Only real cvars are walked, so aliases are not offered.
uint32_t Cvar_CompleteVariable(const char *prefix, char *out, uint32_t size, bool print) {
    if (!prefix)
        prefix = "";
    if (out && size > 0)
        out[0] = '\0';
    rlock_guard guard(cvar_lock);
    char common[MAX_TOKEN_CHARS] = "";
    uint32_t count = 0;
    for (cvar_t *var = cvar_vars; var; var = var->next) {
        if (!Cmd_PrefixMatches(var->name, prefix))
            continue;
        if (print) {
            if (var->help)
                fprintf(stderr, "  %-28s — %s\n", var->name, var->help);
            else
                fprintf(stderr, "  %s\n", var->name);
        }
        Cmd_CommonPrefix(common, var->name, count == 0);
        ++count;
    }
    if (count > 0 && out && size > 0)
        snprintf(out, size, "%s", common);
    return count;
}

// False means that the first word names no cvar. The word alone prints the value; with more words,
// the rest of the line becomes the new value, as in game_port 28000.
bool Cvar_Command() {
    rlock_guard guard(cvar_lock);
    cvar_t *var = Cvar_FindVar(Cmd_Argv(0));
    if (!var)
        return false;
    if (Cmd_Argc() == 1) {
        if (var->help)
            fprintf(stderr, "\"%s\" is \"%s\"  — %s\n", Cmd_Argv(0), var->string, var->help);
        else
            fprintf(stderr, "\"%s\" is \"%s\"\n", Cmd_Argv(0), var->string);
        return true;
    }
    Cvar_Set(var->name, Cmd_ArgsFrom(1));
    return true;
}

// Switched on before the worker thread is created, so no string it could be reading is freed by a
// set.
void Cvar_SetConcurrent(bool on) {
    rlock_guard guard(cvar_lock);
    cvar_concurrent = on;
}

// Call it only when no other thread can still hold a string from Cvar_String. The array keeps its
// capacity for the next round.
void Cvar_ReleaseRetired() {
    rlock_guard guard(cvar_lock);
    for (uint32_t i = 0; i < cvar_retired_count; ++i)
        free(cvar_retired[i]);
    cvar_retired_count = 0;
}

// Looks through the file system layer first, then on disk. The text is only queued: its commands
// take effect when the command buffer runs, not on return.
bool Cvar_LoadConfig(const char *path) {
    if (!path || !*path)
        return false;
    // From an archive, configuration text is held to the command buffer's size, so a member
    // that inflates to gigabytes is refused before it is read.
    uint32_t size = 0;
    char *text = static_cast<char *>(FS_ReadFileCapped(path, &size, CMD_TEXT_SIZE, "a configuration file"));
    if (!text && !read_disk_file(path, &text))
        return false;
    fprintf(stderr, "Executing %s\n", path);
    Cbuf_AddFileText(text, strlen(text));
    // Ends a last line that has no newline, so that text queued later does not join it.
    Cbuf_AddText("\n");
    free(text);
    return true;
}

bool Cvar_WriteConfig(const char *path) {
    char target[MAX_OSPATH];
    if (!path || !*path)
        path = Cvar_String("config", "");
    snprintf(target, sizeof(target), "%s", path);
    // A path that does not fit is refused rather than cut, since a cut path would name another
    // file.
    if (!target[0] || strlen(path) >= sizeof(target)) {
        fprintf(stderr, "Couldn't write %s\n", path);
        return false;
    }

    // A new file beside the old one, renamed over it only once it is complete: a failed
    // write never leaves the user with half a configuration. The shared lock on the folder
    // tells the start-up sweep that this temporary has a living writer.
    FsFd folder = config_folder(target);
    // Shared, so several writers can work at once, each with its own mkstemp name. The lock lasts
    // as long as the folder's descriptor; if the folder cannot be opened, writing goes on without
    // it.
    if (folder.ok())
        flock(folder.get(), LOCK_SH);
    char temp[MAX_OSPATH + 8];
    snprintf(temp, sizeof(temp), "%s.XXXXXX", target);
    const int fd = mkstemp(temp);
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) {
            close(fd);
            unlink(temp);
        }
        fprintf(stderr, "Couldn't write %s\n", target);
        return false;
    }
    // mkstemp creates the file readable by its owner only.
    fchmod(fd, 0644);

    bool ok = fprintf(f, "// generated by %s, do not modify\n", "vorthane") > 0 &&
              fputs("// Loaded after the shipped game defaults and before autoexec.cfg.\n\n", f) != EOF;
    if (ok) {
        ok = Key_WriteBindings(f) && fputc('\n', f) != EOF;
    }
    uint32_t written = 0;
    {
        // The lock covers just the walk over the cvars, so the slow flush to disk does not hold up
        // other threads.
        rlock_guard guard(cvar_lock);
        for (cvar_t *var = cvar_vars; ok && var; var = var->next) {
            if (!(var->flags & CVAR_ARCHIVE) || is_unwritten(var->name))
                continue;
            ok = fprintf(f, "seta %s ", var->name) > 0 && write_quoted(f, var->string) && fputc('\n', f) != EOF;
            if (ok)
                ++written;
        }
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    ok = ok && !ferror(f) && fflush(f) == 0 && fsync(fileno(f)) == 0;
    // fclose stands first so that it runs even after an earlier failure.
    ok = (fclose(f) == 0) && ok;
    // The rename is tried only for a complete file. On either failure the temporary is removed and
    // the old configuration stays.
    if (!ok || rename_hook(temp, target) != 0) {
        unlink(temp);
        fprintf(stderr, "Couldn't write %s\n", target);
        return false;
    }
    fprintf(stderr, "Wrote %u archived cvars to %s\n", written, target);
    return true;
}

void Cvar_SweepConfigTemps() {
    const char *path = Cvar_String("config", "");
    FsFd folder = config_folder(path);
    if (!folder.ok() || flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return;  // a writer is at work: its temporary is its own
    const char *slash = strrchr(path, '/');
    const std::string base = slash ? slash + 1 : path;
    // With an empty base, a file such as .bashrc would match the pattern of a temporary and be
    // deleted.
    if (base.empty())
        return;
    struct sweep_t {
        std::string base;
        std::vector<std::string> dead;
    } sweep{base, {}};
    FS_DirForEach(
        folder.get(),
        [](const char *name, const struct stat &st, void *user) {
            auto *ctx = static_cast<sweep_t *>(user);
            if (S_ISREG(st.st_mode) && is_config_temp(name, ctx->base))
                ctx->dead.push_back(name);
            return true;
        },
        &sweep);
    // Deleted only after the walk, so the folder does not change while it is being read, and
    // relative to the locked descriptor, so it is the same folder.
    for (const std::string &name : sweep.dead)
        unlinkat(folder.get(), name.c_str(), 0);
}

// Must be called before modules start to keep cvar pointers, because declaring an alias can free a
// cvar.
void Cvar_EndConfig() {
    rlock_guard guard(cvar_lock);
    aliases_open = false;
}

void Cvar_Init() {
    {
        rlock_guard guard(cvar_lock);
        aliases_open = true;
    }
    Cmd_AddCommand("cvar_alias", Cvar_Alias_f);
    Cmd_AddCommand("set", Cvar_Set_f);
    Cmd_AddCommand("seta", Cvar_SetA_f);
    Cmd_AddCommand("cvarlist", Cvar_List_f);
    Cmd_AddCommand("exec", Cvar_Exec_f);
    Cmd_AddCommand("writeconfig", Cvar_WriteConfig_f);

    FS_UserPath("config.cfg", config_path, sizeof(config_path));
    // Path defaults are read at this moment, so a folder set later does not reach its cvar. A cvar
    // that already exists keeps its value and gains the table's flags and help.
    for (const cvar_default_t &def : cvar_init_table) {
        const char *value = def.value;
        if (def.source == cvar_source_t::config_path)
            value = config_path;
        else if (def.source == cvar_source_t::share_dir)
            value = FS_BasePath();
        else if (def.source == cvar_source_t::home_dir)
            value = FS_HomePath();
        Cvar_GetD(def.name, value, def.flags, def.help);
    }
}
