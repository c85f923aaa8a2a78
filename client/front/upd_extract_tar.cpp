// The .tar.gz reader: one gzip stream of 512-byte tar headers, each plain file written with
// exactly its size; links, devices and extension headers are refused, never interpreted.
#include "client/front/upd_extract.h"
#include "client/front/upd_extract_file.h"
#include "client/front/upd_extract_sink.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Walks the archive front to back and feeds its files to a upd_sink_t. For each header upd_untar
// tests for the end block and the checksum, then decodes size, name and type, and tar_read_data
// consumes the data with its padding so that the next read starts on a header. Once the sink
// exists, every return goes through drain or upd_fail_after, so the failure of an earlier entry is
// the one reported.
constexpr size_t TAR_BLOCK = 512;
constexpr size_t TAR_NAME = 100, TAR_PREFIX = 155;
constexpr size_t TAR_MODE_AT = 100, TAR_SIZE_AT = 124, TAR_SUM_AT = 148, TAR_TYPE_AT = 156;
constexpr size_t TAR_MAGIC_AT = 257, TAR_PREFIX_AT = 345;
constexpr unsigned GZ_BUFFER = 256 * 1024;  // fewer, larger reads of the compressed file

struct gz_closer_t {
    void operator()(gzFile_s *gz) const { gzclose(gz); }
};
using gz_file_t = std::unique_ptr<gzFile_s, gz_closer_t>;

// Leading spaces, then octal digits up to the first other byte, within the field.
uint64_t tar_octal(const unsigned char *field, size_t len) {
    size_t i = 0;
    while (i < len && field[i] == ' ')
        ++i;
    // "0000644" gives 6 * 64 + 4 * 8 + 4 = 420, and a field without digits gives 0. The longest
    // field read here has 12 digits, or 36 bits, so v cannot overflow.
    uint64_t v = 0;
    for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i)
        v = v * 8 + (field[i] - '0');
    return v;
}

bool tar_checksum_ok(const unsigned char *h) {
    uint64_t sum = 0;
    // The checksum is defined with its own eight bytes taken as spaces, so they are replaced while
    // summing.
    for (size_t i = 0; i < TAR_BLOCK; ++i)
        sum += (i >= TAR_SUM_AT && i < TAR_SUM_AT + 8) ? ' ' : h[i];
    return sum == tar_octal(h + TAR_SUM_AT, 8);
}

bool gz_read_all(gzFile gz, unsigned char *buf, size_t len) {
    while (len > 0) {
        // gzread may return less than asked, hence the loop; 0 (end of data) and a negative value
        // (error) both fail, since a block must be complete.
        const int n = gzread(gz, buf, unsigned(len));
        if (n <= 0)
            return false;
        buf += n;
        len -= size_t(n);
    }
    return true;
}

// Reads the padded data of an entry in pieces: into sink pieces, whose first `size` bytes
// are written, or into scratch when there is no sink (a folder's data is skipped).
bool tar_read_data(gzFile gz, uint64_t size, upd_sink_t *sink, unsigned char *scratch) {
    // Rounds up to whole blocks: 1000 becomes 1024, 1024 stays and 0 reads nothing.
    uint64_t left = (size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
    for (uint64_t done = 0; left > 0;) {
        const size_t n = size_t(left < UPD_PIECE ? left : UPD_PIECE);
        unsigned char *buf = sink ? sink->piece() : scratch;
        const bool ok = gz_read_all(gz, buf, n);
        // A size of 70000 is padded to 70144: the first piece puts 65536 bytes, the second reads
        // 4608 and puts 4464, dropping 144 bytes of padding. put runs after a failed read too,
        // with 0, to give the piece back.
        if (sink)
            sink->put(ok && done < size ? size_t(size - done < n ? size - done : n) : 0);
        if (!ok)
            return false;
        done += n;
        left -= n;
    }
    return true;
}

}  // namespace

bool upd_untar(const char *file, const char *folder, char *error, size_t size) {
    const char *archive = upd_archive_name(file);
    gz_file_t gz(gzopen(file, "rb"));
    if (!gz)
        return upd_fail(error, size, "cannot open %s", archive);
    // zlib accepts a new buffer size only before the first read.
    gzbuffer(gz.get(), GZ_BUFFER);
    auto scratch = std::make_unique<unsigned char[]>(UPD_PIECE);
    upd_sink_t sink;
    // The sink may lag behind, so a failed write ends the loop some entries later; the drain after
    // the loop then reports it.
    while (!sink.failed()) {
        unsigned char h[TAR_BLOCK];
        if (!gz_read_all(gz.get(), h, sizeof(h)))
            return upd_fail_after(sink, error, size, "%s ends early", archive);
        static const unsigned char zero[TAR_BLOCK] = {};
        // The first zero block ends the archive. This test has to precede the checksum, which such
        // a block fails: its sum is 8 * 32 = 256 but the stored value reads as 0.
        if (memcmp(h, zero, sizeof(h)) == 0)
            return sink.drain(error, size);
        if (!tar_checksum_ok(h))
            return upd_fail_after(sink, error, size, "%s is not a tar archive", archive);

        const uint64_t data_size = tar_octal(h + TAR_SIZE_AT, 12);
        char name[TAR_PREFIX + 1 + TAR_NAME + 1];
        // A name that fills all 100 bytes has no NUL, so the length is bounded by the field.
        const size_t name_len = strnlen(reinterpret_cast<const char *>(h), TAR_NAME);
        size_t at = 0;
        // With the magic present, a long path is split in two: prefix "lib/x" and name "y.so" join
        // to "lib/x/y.so". Without it the name field stands alone.
        if (memcmp(h + TAR_MAGIC_AT, "ustar", 5) == 0) {
            at = strnlen(reinterpret_cast<const char *>(h + TAR_PREFIX_AT), TAR_PREFIX);
            memcpy(name, h + TAR_PREFIX_AT, at);
            if (at)
                name[at++] = '/';
        }
        memcpy(name + at, h, name_len);
        name[at + name_len] = 0;

        const unsigned char type = h[TAR_TYPE_AT];
        // Folders are not created here; upd_create_entry makes them when a file needs them, so an
        // empty folder leaves no trace.
        if (type == '5') {
            if (!tar_read_data(gz.get(), data_size, nullptr, scratch.get()))
                return upd_fail_after(sink, error, size, "%s ends early", archive);
            continue;
        }
        // Old tar archives mark a plain file with a NUL type instead of '0'.
        if (type != '0' && type != 0)
            return upd_fail_after(sink, error, size, "%s holds %s, which is not a plain file", archive, name);
        char safe[UPD_PATH_MAX];
        if (!UPD_SafeEntry(name, safe, sizeof(safe)))
            return upd_fail_after(sink, error, size, "%s holds %s, which no release has", archive, name);
        sink.begin(folder, safe, upd_entry_mode(safe, unsigned(tar_octal(h + TAR_MODE_AT, 8))));
        const bool read = tar_read_data(gz.get(), data_size, &sink, nullptr);
        // Called even after a failed read so that the file gets closed. No CRC is passed, as a tar
        // header has none for the data.
        sink.end(nullptr);
        if (!read)
            return upd_fail_after(sink, error, size, "cannot unpack %s", safe);
    }
    return sink.drain(error, size);
}
