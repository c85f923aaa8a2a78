// vesk.cpp -- command-line driver of the script VM: runs one library operation on script files.
// Each mode is a row of kModes; the host it installs allocates with calloc and reads plain files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "vesk.h"
#include "vesk_run.h"

namespace {

// A request for zero bytes gets one, so a null result means that memory ran out. The memory comes
// back zeroed.
void *HostAlloc(size_t size) { return std::calloc(1, size ? size : 1); }
void HostFree(void *memory) { std::free(memory); }

// Reads a whole file as a NUL-terminated, writable text.
bool ReadText(const char *path, std::string &text) {
    // Binary mode keeps line endings as they are in the file.
    FILE *file = std::fopen(path, "rb");
    if (!file) {
        std::fprintf(stderr, "vesk: cannot read %s\n", path);
        return false;
    }
    text.clear();
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart,
    // and it has to be asked before the file is closed.
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) std::fprintf(stderr, "vesk: cannot read %s\n", path);
    return !failed;
}

// The cleaning works in place on the characters and does not touch the string's own length, so
// callers go by the terminating NUL and not by size().
bool ReadCleaned(const char *path, std::string &text) {
    if (!ReadText(path, text)) return false;
    vesk_cleansource(text.data());
    return true;
}

// Reads, cleans and parses one script; false after the parser has reported its error.
bool ParseFile(const char *path, std::string &text, vesk_token_t **tokens) {
    // The lexer points into text, which belongs to the caller and so outlives this call.
    if (!ReadCleaned(path, text)) return false;
    vesk_lexer_t lexer{};
    lexer.cursor = lexer.start = text.c_str();
    lexer.delimiters = vesk_syntax[0].delimiters;
    *tokens = vesk_syntax[0].parse(&lexer);
    return !lexer.error;
}

int ModeClean(const std::vector<const char *> &files) {
    std::string text;
    if (!ReadCleaned(files[0], text)) return 1;
    std::fputs(text.c_str(), stdout);
    return 0;
}

int ModeTokens(const std::vector<const char *> &files) {
    std::string text;
    if (!ReadCleaned(files[0], text)) return 1;
    vesk_lexer_t lexer{};
    lexer.cursor = lexer.start = text.c_str();
    lexer.delimiters = ",;()[]+-/*=<>!";
    // An empty token marks the end of the source.
    for (const char *token = parse_token(&lexer); *token; token = parse_token(&lexer)) std::printf("%s\n", token);
    return 0;
}

int ModeParse(const std::vector<const char *> &files) {
    std::string text;
    vesk_token_t *tokens = nullptr;
    if (!ParseFile(files[0], text, &tokens)) return 1;
    int count = 0;
    // Counts only the top-level list linked by next, and does so before the tokens are freed.
    for (vesk_token_t *t = tokens; t; t = t->next) count++;
    VESK_FreeTokens(tokens);
    std::printf("ok %d declarations\n", count);
    return 0;
}

int ModeCheck(const std::vector<const char *> &files) {
    constexpr int kRecordCapacity = 4096;
    // Sized up front: the scripts keep pointers into these strings, which growing the vector could
    // invalidate.
    std::vector<std::string> texts(files.size());
    std::vector<vesk_script_t> scripts(files.size());
    for (size_t i = 0; i < files.size(); i++) {
        // The checker gets the text as read, not cleaned as in the other modes.
        if (!ReadText(files[i], texts[i])) return 1;
        scripts[i] = vesk_script_t{texts[i].data(), uint32_t(texts[i].size())};
    }
    std::vector<vesk_check_error_t> records(kRecordCapacity);
    int total = vesk_check(scripts.data(), int(scripts.size()), records.data(), kRecordCapacity);
    // total may exceed the capacity, in which case the first 4096 records are printed and the last
    // line still gives the full number. Errors found do not change the exit code of 0.
    for (int i = 0; i < total && i < kRecordCapacity; i++) {
        const vesk_check_error_t &r = records[size_t(i)];
        std::printf("%s %d %d%s%s\n", vesk_checkname(r.code), r.script, r.line, r.name[0] ? " " : "", r.name);
    }
    std::printf("%d errors\n", total);
    return 0;
}

// Symbols, then global storage, then initializer code.
int ModeList(const std::vector<const char *> &files) {
    std::string text;
    vesk_token_t *tokens = nullptr;
    if (!ParseFile(files[0], text, &tokens)) return 1;
    vm_buffer_t listing{};
    // Fills the listing and the global vmBuffers printed below, so it must come first; the tokens
    // are not needed afterwards.
    VM_Compile(&listing, tokens);
    VESK_FreeTokens(tokens);
    std::fputs(listing.data, stdout);
    std::fputs(vmBuffers[1].data, stdout);
    std::fputs(vmBuffers[3].data, stdout);
    return 0;
}

// One command-line mode. run returns the process exit code, and unless many_files is set it may
// rely on files[0], because main checks the count.
struct Mode {
    std::string_view option;
    bool many_files;  // takes one file or several
    int (*run)(const std::vector<const char *> &files);
};

constexpr Mode kModes[] = {
    {"--clean", false, ModeClean},
    {"--tokens", false, ModeTokens},
    {"--parse", false, ModeParse},
    {"--check", true, ModeCheck},
    {"--list", false, ModeList},
};

// Exit code 2 means wrong usage, as against 1 for a script that could not be read or parsed.
int Usage() {
    std::fprintf(stderr, "usage: vesk --clean|--tokens|--parse|--list FILE\n"
                         "       vesk --check FILE...\n"
                         "       vesk [--globals] [--call NAME]... [--missing] [--players LIST] [--no-host-player] FILE...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    // A mode is recognised only as the first argument. Anything else goes to vesk_run::Main with
    // the arguments untouched, and a negative result from there prints the usage.
    for (const Mode &mode : kModes) {
        if (mode.option != argv[1]) continue;
        std::vector<const char *> files(argv + 2, argv + argc);
        if (!mode.many_files && files.size() != 1) return Usage();
        vesk_host_t host{};
        host.host_alloc = HostAlloc;
        host.host_free = HostFree;
        // Must precede the mode, whose library calls allocate through this host. The host is a
        // local, but it lives until mode.run has returned.
        vesk_sethost(&host);
        return mode.run(files);
    }
    int code = vesk_run::Main(argc, argv);
    return code >= 0 ? code : Usage();
}
