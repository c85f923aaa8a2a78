// Checks of one installation folder: its archives' headers and sizes, the version file,
// and the probe that turns them into a vth_data_t with at most one notice.
#include "client/front/vth_data.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Judges an installation folder by opening its archives and reading their headers, without loading
// any content. VTHData_Probe drives the work: it sends the base archive through VTHData_CheckMpq,
// and that result decides which other entries are looked for and which notice is written.
// VTHData_ReadVersion runs last and fills the version from the table in .build.info. Results
// gather in the caller's vth_data_t, which is cleared first, so whatever is not checked reads as
// zero or empty.
constexpr uint32_t kMpqSignature = 0x1A51504D;  // "MPQ\x1A"
constexpr int64_t kHeaderStep = 512;
constexpr int64_t kHeaderLastOffset = 8192;
constexpr int kHeaderReadSize = 16;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Builds the value from little-endian bytes whatever the host's order: 4D 50 51 1A gives
// 0x1A51504D. The casts come before the shifts because a byte promoted to int could overflow at <<
// 24.
uint32_t ReadU32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool Present(const char *folder, const char *name) {
    return VTHData_FindEntry(folder, name, false, nullptr, 0);
}

void SetNotice(vth_data_t *out, const char *text) {
    snprintf(out->notice, sizeof out->notice, "%s", text);
}

// The version column's field of a data row, or empty.
std::string FieldAt(const std::string &line, int column) {
    size_t pos = 0;
    for (int i = 0; i < column; ++i) {
        pos = line.find('|', pos);
        if (pos == std::string::npos) return {};
        ++pos;
    }
    // Stopping at '\r' too keeps a CRLF file's carriage return out of the last field. For "a|b|c"
    // and column 1, pos is 2 and end is 3, which gives "b".
    size_t end = line.find_first_of("|\r\n", pos);
    return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// One line without its end; the rest of an over-long line is dropped, not read as a line.
bool ReadLine(FILE *f, std::string &line) {
    line.clear();
    int c;
    bool any = false;
    while ((c = fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line.size() < size_t(VTH_BUILD_LINE_MAX)) line += char(c);
    }
    // An empty line still returns true, as does a last line without a newline; false means the end
    // was reached with nothing read.
    return any;
}

}  // namespace

int VTHData_CheckMpq(const char *folder, const char *name, unsigned *size_mb,
                     unsigned *expected_mb) {
    char path[VTH_ENTRY_PATH_SIZE];
    if (!VTHData_FindEntry(folder, name, false, path, sizeof path)) return VTH_MPQ_MISSING;
    File f(fopen(path, "rb"));
    // The entry was found, so a failure to open it counts as a bad header, not as a missing
    // archive.
    if (!f) return VTH_MPQ_NO_HEADER;
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0) return VTH_MPQ_NO_HEADER;
    // 64-bit: an archive between 2 and 4 GiB is a valid archive, not a damaged one.
    const int64_t size = st.st_size;
    // The header may stand behind other data, so 17 offsets from 0 to 8192 are tried. The size
    // test asks for a full 16 bytes at each one.
    for (int64_t offset = 0; offset <= kHeaderLastOffset && offset + 15 < size;
         offset += kHeaderStep) {
        unsigned char head[kHeaderReadSize];
        if (fseeko(f.get(), offset, SEEK_SET) != 0) break;
        if (fread(head, 1, sizeof head, f.get()) != sizeof head) continue;
        if (ReadU32(head) != kMpqSignature) continue;
        // The length at byte 8 counts from the header, not from the start of the file. With the
        // header at 512 and a length of 10485760 the file needs 10486272 bytes, so one of 8 MiB is
        // incomplete and reports 8 of 10.
        const int64_t archive_size = ReadU32(head + 8);
        if (size_mb) *size_mb = unsigned(size >> 20);
        if (expected_mb) *expected_mb = unsigned((offset + archive_size) >> 20);
        // A length of zero gives nothing to compare with, so such an archive passes as complete.
        if (archive_size != 0 && size < offset + archive_size) return VTH_MPQ_INCOMPLETE;
        return VTH_MPQ_COMPLETE;
    }
    return VTH_MPQ_NO_HEADER;
}

void VTHData_ReadVersion(const char *folder, char out[VTH_VERSION_SIZE]) {
    // Set first, so every early return leaves an empty version.
    out[0] = '\0';
    if (!folder || !*folder) return;
    char wanted[VTH_BUILD_INFO_MAX + 2];
    int n = snprintf(wanted, sizeof wanted, "%s/.build.info", folder);
    // A path over the limit is given up, since a cut one could name another file.
    if (n < 0 || n > VTH_BUILD_INFO_MAX) return;
    char path[VTH_BUILD_INFO_MAX + 2];
    if (!VTHData_SpelledPath(wanted, false, path, sizeof path)) return;
    File f(fopen(path, "rb"));
    if (!f) return;

    std::string line;
    if (!ReadLine(f.get(), line)) return;
    int column = -1;
    size_t pos = 0;
    // The <= lets an empty last column be visited as well; compare accepts a position equal to the
    // size. In "A|Version!X|B" the match at index 1 sets column to 1.
    for (int index = 0; pos <= line.size(); ++index) {
        size_t end = line.find_first_of("|\r", pos);
        if (end == std::string::npos) end = line.size();
        if (line.compare(pos, 8, "Version!") == 0 && end - pos >= 8) column = index;
        pos = end + 1;
    }
    if (column < 0) return;
    while (ReadLine(f.get(), line)) {
        // A row with too few fields has no '|' left to skip and gives an empty field.
        std::string field = FieldAt(line, column);
        // Rows with an empty version are passed over, so the first filled one wins.
        if (field.empty()) continue;
        snprintf(out, VTH_VERSION_SIZE, "%.*s", VTH_VERSION_SIZE - 1, field.c_str());
        return;
    }
}

bool VTHData_Probe(const char *path, vth_data_t *out) {
    memset(out, 0, sizeof *out);
    if (!path || !*path) return false;
    if (strlen(path) >= sizeof out->path) return false;  // too long: not found, never cut
    memcpy(out->path, path, strlen(path) + 1);

    unsigned size_mb = 0, expected_mb = 0;
    const int base = VTHData_CheckMpq(path, "Vorn.mpq", &size_mb, &expected_mb);
    out->has_base = base == VTH_MPQ_COMPLETE;

    // With a broken base the expansion, local and remastered checks are skipped and their fields
    // stay zero.
    if (base == VTH_MPQ_INCOMPLETE || base == VTH_MPQ_NO_HEADER) {
        if (base == VTH_MPQ_INCOMPLETE)
            snprintf(out->notice, sizeof out->notice,
                     "Vorn.mpq is incomplete (%u of %u MB): copy the folder again.", size_mb,
                     expected_mb);
        else
            SetNotice(out, "Vorn.mpq is damaged (no MPQ header): copy the folder again.");
        out->has_patch = Present(path, "VornPatch.mpq");
    } else {
        if (base == VTH_MPQ_COMPLETE) {
            unsigned x_size = 0, x_expected = 0;
            const int x = VTHData_CheckMpq(path, "Vornx.mpq", &x_size, &x_expected);
            if (x == VTH_MPQ_COMPLETE) {
                // The expansion needs both of its archives: a complete Vornx.mpq and a
                // VornxLocal.mpq that is merely present.
                if (Present(path, "VornxLocal.mpq"))
                    out->has_expansion = 1;
                else
                    SetNotice(out, "VornxLocal.mpq is missing, so The Sallowmere is off.");
            } else if (x == VTH_MPQ_INCOMPLETE) {
                snprintf(out->notice, sizeof out->notice,
                         "Vornx.mpq is incomplete (%u of %u MB), so The Sallowmere is off.",
                         x_size, x_expected);
            }
            out->has_local = Present(path, "VornLocal.mpq");
            // An expansion notice already written is kept, which holds the result to one notice.
            if (!out->has_local && !out->notice[0])
                SetNotice(out, "VornLocal.mpq is missing: menus may show no text.");
        }
        out->has_patch = Present(path, "VornPatch.mpq");
        // Only a folder with no base archive at all is tested for the remastered layout.
        if (base == VTH_MPQ_MISSING)
            out->remastered = VTHData_FindEntry(path, "_retail_", true, nullptr, 0) ||
                              (VTHData_FindEntry(path, ".build.info", false, nullptr, 0) &&
                               VTHData_FindEntry(path, "Data", true, nullptr, 0));
    }

    VTHData_ReadVersion(path, out->version);
    // Without a version from the file, the patch archive alone selects this fallback text.
    if (!out->version[0] && out->has_patch)
        snprintf(out->version, sizeof out->version, "1.27 or older");
    return out->has_base;
}
