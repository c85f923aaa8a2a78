// mpqtool: create, list, print and describe MPQ archives with the engine's own archive code.
// Usage: mpqtool create ARCHIVE [-p PREFIXFILE] [MEMBER=]FILE... | list ARCHIVE | cat ARCHIVE MEMBER | info ARCHIVE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mpq_archive.h"
#include "common/mpq_find.h"
#include "common/mpq_read.h"
#include "common/mpq_write.h"

namespace {

// Runs one of four commands on an MPQ archive: main picks it by name and argument count, and each
// command opens or creates the archive, does its work and closes it. Results go to stdout and
// complaints to stderr, so cat can be piped. The exit code is 0 for success, 1 for a failed
// operation and 2, returned from here, for a wrong command line. list and info can show only
// members named in the archive's listfile.
int Usage() {
    fprintf(stderr,
            "usage: mpqtool create ARCHIVE [-p PREFIXFILE] [MEMBER=]FILE...\n"
            "       mpqtool list ARCHIVE\n"
            "       mpqtool cat ARCHIVE MEMBER\n"
            "       mpqtool info ARCHIVE\n");
    return 2;
}

// Appends to out and does not clear it. An empty file succeeds and adds nothing; after a read
// error out keeps what was read so far.
bool ReadDisk(const char *path, std::vector<uint8_t> &out) {
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    // The error flag has to be read before fclose, which ends the stream.
    const bool ok = !ferror(f);
    fclose(f);
    return ok;
}

int Create(int argc, char **argv) {
    if (argc < 1)
        return Usage();
    const char *path = argv[0];
    std::vector<uint8_t> prefix;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        // A "-p" in last place has no value to take, so it falls through and is treated as an
        // input file. Several prefixes are joined in order, because ReadDisk appends.
        if (strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
            if (!ReadDisk(argv[++i], prefix)) {
                fprintf(stderr, "mpqtool: cannot read prefix %s\n", argv[i]);
                return 1;
            }
        } else {
            inputs.push_back(argv[i]);
        }
    }
    mpq_archive_t *a = nullptr;
    if (!SFileCreateArchiveWithPrefix(path, prefix.empty() ? nullptr : prefix.data(), uint32_t(prefix.size()),
                                      uint32_t(inputs.size()), &a)) {
        fprintf(stderr, "mpqtool: cannot create %s\n", path);
        return 1;
    }
    // A file that cannot be added does not stop the rest; the archive is still finished and the
    // exit code becomes 1.
    int rc = 0;
    for (const std::string &in : inputs) {
        // Splits at the first '=': "a.txt=tmp/x=y.txt" stores tmp/x=y.txt as a.txt. A bare path
        // that contains '=' is split as well, so it needs an explicit member name in front.
        const size_t eq = in.find('=');
        const std::string file = eq == std::string::npos ? in : in.substr(eq + 1);
        const std::string member = eq == std::string::npos ? "" : in.substr(0, eq);
        if (!SFileAddFile(a, file.c_str(), member.empty() ? nullptr : member.c_str())) {
            fprintf(stderr, "mpqtool: cannot add %s\n", in.c_str());
            rc = 1;
        }
    }
    if (!SFileCloseArchive(a)) {
        fprintf(stderr, "mpqtool: writing %s failed\n", path);
        rc = 1;
    }
    return rc;
}

// Reports the failure itself, so callers only test for null and return 1. On success the caller
// must close the archive.
mpq_archive_t *OpenOrSay(const char *path) {
    mpq_archive_t *a = nullptr;
    if (!SFileOpenArchive(path, 0, 0, &a))
        fprintf(stderr, "mpqtool: cannot open archive %s\n", path);
    return a;
}

// The listfile's names, one per line, as the archive lists them.
std::vector<std::string> ListedNames(mpq_archive_t *a) {
    std::vector<std::string> names;
    std::string text;
    Mpq_ReadListfile(a, &text);  // what arrives is listed, even when the listfile is cut short
    std::string line;
    // The added newline flushes a last line that has none. "\r\n" ends a line twice, and the empty
    // second one is dropped.
    for (char c : text + "\n") {
        if (c == '\r' || c == '\n') {
            if (!line.empty())
                names.push_back(line);
            line.clear();
        } else {
            // Slashes become backslashes, so names come out in one form however the listfile
            // spells them.
            line += c == '/' ? '\\' : c;
        }
    }
    return names;
}

int List(const char *path) {
    mpq_archive_t *a = OpenOrSay(path);
    if (!a)
        return 1;
    // A listfile may name members that the archive does not hold, so each name is looked up before
    // it is printed.
    for (const std::string &name : ListedNames(a))
        if (Mpq_LookupBlock(a, name.c_str()) != MPQ_NOT_FOUND)
            printf("%s\n", name.c_str());
    SFileCloseArchive(a);
    return 0;
}

int Cat(const char *path, const char *member) {
    mpq_archive_t *a = OpenOrSay(path);
    if (!a)
        return 1;
    mpq_file_t *f = nullptr;
    if (!SFileOpenFileEx(a, member, 0, &f)) {
        fprintf(stderr, "mpqtool: no member %s in %s\n", member, path);
        SFileCloseArchive(a);
        return 1;
    }
    std::vector<uint8_t> buf(MPQ_EXTRACT_CHUNK);
    int rc = 0;
    // Counts on SFileReadFile to advance position. The amount read decides and not the call's
    // result, so bytes from a partial read are still written out.
    while (f->position < f->file_size) {
        uint32_t got = 0;
        SFileReadFile(f, buf.data(), uint32_t(buf.size()), &got);
        // No bytes before the end of the member means the read failed; without the break the loop
        // would never end. What was printed before stays printed.
        if (got == 0) {
            fprintf(stderr, "mpqtool: reading %s failed\n", member);
            rc = 1;
            break;
        }
        fwrite(buf.data(), 1, got, stdout);
    }
    SFileCloseFile(f);
    SFileCloseArchive(a);
    return rc;
}

int Info(const char *path) {
    mpq_archive_t *a = OpenOrSay(path);
    if (!a)
        return 1;
    const mpq_header_t &h = a->header;
    printf("archive offset %u\nformat %u\nsector size %u\nhash slots %u\nblock entries %u\nfiles %u\n",
           a->archive_offset, h.format_version, a->sector_size, h.hash_table_size, h.block_table_size,
           SFileCountFiles(a));
    // The rows come from the listfile, so there can be fewer of them than the file count printed
    // above.
    for (const std::string &name : ListedNames(a)) {
        const uint32_t b = Mpq_LookupBlock(a, name.c_str());
        if (b == MPQ_NOT_FOUND)
            continue;
        const mpq_block_entry_t &e = a->block_table[b];
        printf("0x%08x %10u %10u %s\n", e.flags, e.stored_size, e.file_size, name.c_str());
    }
    SFileCloseArchive(a);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Every command needs at least an archive path after its name, so argv[2] exists from here on.
    if (argc < 3)
        return Usage();
    const std::string cmd = argv[1];
    // create takes a variable number of arguments and checks them itself, with the archive path as
    // its argv[0]. The others need an exact count, and a surplus argument ends in the usage text.
    if (cmd == "create")
        return Create(argc - 2, argv + 2);
    if (cmd == "list" && argc == 3)
        return List(argv[2]);
    if (cmd == "cat" && argc == 4)
        return Cat(argv[2], argv[3]);
    if (cmd == "info" && argc == 3)
        return Info(argv[2]);
    return Usage();
}
