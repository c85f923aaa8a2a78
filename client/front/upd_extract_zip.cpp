// The .zip reader: the central directory gives every entry's name, sizes and CRC-32; each
// stored or deflated entry is written and checked against them. Inflating stops as soon as
// the output passes the declared size, so a small archive cannot fill the disk.
#include "client/front/upd_extract.h"
#include "client/front/upd_extract_file.h"
#include "client/front/upd_extract_sink.h"

#include "common/fs_dirwalk.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Unpacks a zip archive into a folder, going through its central directory once. upd_unzip
// searches the end of the file for the end record, loads the directory that record points to, then
// checks each entry's header, name and mode before any of its data is queued. The local header is
// needed to find where the data starts; zip_copy then streams it through buffers taken from the
// sink. Each file goes to the sink as begin, pieces and end, and drain gives the final result.
constexpr uint32_t ZIP_END_SIG = 0x06054b50, ZIP_DIR_SIG = 0x02014b50, ZIP_LOCAL_SIG = 0x04034b50;
constexpr size_t ZIP_END_SIZE = 22, ZIP_DIR_SIZE = 46, ZIP_LOCAL_SIZE = 30;
constexpr size_t ZIP_END_SEARCH = ZIP_END_SIZE + 65535;  // the record plus the longest comment
constexpr unsigned ZIP_MADE_ON_UNIX = 3;
constexpr unsigned ZIP_DEFAULT_MODE = 0644;

uint16_t u16(const unsigned char *p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened before its shift, as a high top byte shifted by 24 as an int would reach
// the sign bit. Bytes 50 4b 05 06 give 0x06054b50.
uint32_t u32(const unsigned char *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Succeeds only when all len bytes arrive: a short read continues where it stopped, and the end of
// the file counts as failure. pread takes its own offset, so no call depends on the descriptor's
// position.
bool read_at(int fd, void *buf, size_t len, uint64_t offset) {
    auto *p = static_cast<unsigned char *>(buf);
    while (len > 0) {
        const ssize_t n = pread(fd, p, len, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

struct zip_entry_t {
    uint16_t method;
    uint32_t crc, packed, size;
    uint64_t data;  // offset of the compressed bytes
};

// Frees zlib's state on every return path of zip_copy. ready is set only after inflateInit2
// succeeds, so a failed init is not ended.
struct inflater_t {
    z_stream z{};
    bool ready = false;
    ~inflater_t() {
        if (ready)
            inflateEnd(&z);
    }
};

// Queues one entry's data to the sink, never more than its declared size; false on a read
// or codec error, a deflate stream that does not end, or a byte count other than the size.
bool zip_copy(int fd, const zip_entry_t &e, upd_sink_t &sink, unsigned char *in) {
    uint64_t offset = e.data, packed_left = e.packed, written = 0;
    if (e.method == 0) {
        while (packed_left > 0) {
            const size_t n = size_t(packed_left < UPD_PIECE ? packed_left : UPD_PIECE);
            unsigned char *buf = sink.piece();
            // The size test comes first, so a piece that would pass the declared size is not even
            // read. put follows each piece() even on failure, then with 0 bytes.
            const bool ok = written + n <= e.size && read_at(fd, buf, n, offset);
            sink.put(ok ? n : 0);
            if (!ok)
                return false;
            written += n;
            offset += n;
            packed_left -= n;
        }
        return written == e.size;
    }
    if (e.method != 8)
        return false;
    inflater_t inf;
    // Negative window bits select raw deflate with a 32 KB window, as zip entries carry no zlib
    // header or trailer.
    if (inflateInit2(&inf.z, -15) != Z_OK)
        return false;
    inf.ready = true;
    for (int rc = Z_OK; rc != Z_STREAM_END;) {
        if (inf.z.avail_in == 0) {
            if (packed_left == 0)
                return false;  // the deflate stream never ended
            const size_t n = size_t(packed_left < UPD_PIECE ? packed_left : UPD_PIECE);
            if (!read_at(fd, in, n, offset))
                return false;
            offset += n;
            packed_left -= n;
            inf.z.next_in = in;
            inf.z.avail_in = uInt(n);
        }
        inf.z.next_out = sink.piece();
        inf.z.avail_out = uInt(UPD_PIECE);
        rc = inflate(&inf.z, Z_NO_FLUSH);
        const size_t have = UPD_PIECE - inf.z.avail_out;
        // Checked before the piece is written: a bomb stops at its declared size.
        const bool ok = (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) && written + have <= e.size;
        sink.put(ok ? have : 0);
        if (!ok)
            return false;
        written += have;
    }
    return written == e.size;
}

}  // namespace

bool upd_unzip(const char *file, const char *folder, char *error, size_t size) {
    const char *archive = upd_archive_name(file);
    FsFd fd(open(file, O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        return upd_fail(error, size, "cannot open %s", archive);
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < ZIP_END_SIZE)
        return upd_fail(error, size, "%s is not a zip archive", archive);
    const uint64_t file_size = uint64_t(st.st_size);

    const size_t tail_len = size_t(file_size < ZIP_END_SEARCH ? file_size : ZIP_END_SEARCH);
    std::vector<unsigned char> tail(tail_len);
    if (!read_at(fd.get(), tail.data(), tail_len, file_size - tail_len))
        return upd_fail(error, size, "%s is not a zip archive", archive);
    const unsigned char *end = nullptr;
    // Searches backwards, since only a comment can follow the record. Starting 22 bytes before the
    // end keeps every field of a match inside tail, and at-- > 0 still lets offset 0 be tried
    // without the index wrapping.
    for (size_t at = tail_len - ZIP_END_SIZE + 1; at-- > 0;)
        if (u32(&tail[at]) == ZIP_END_SIG) {
            end = &tail[at];
            break;
        }
    const unsigned count = end ? u16(end + 10) : 0;
    const uint64_t dir_size = end ? u32(end + 12) : 0, dir_at = end ? u32(end + 16) : 0;
    // Both values come from 32-bit fields, so their 64-bit sum cannot wrap. An archive with no
    // entries is refused here too.
    if (!end || count == 0 || dir_at + dir_size > file_size)
        return upd_fail(error, size, "%s is not a zip archive", archive);

    std::vector<unsigned char> dir(static_cast<size_t>(dir_size));
    if (!read_at(fd.get(), dir.data(), dir.size(), dir_at))
        return upd_fail(error, size, "%s is not a zip archive", archive);
    auto in = std::make_unique<unsigned char[]>(UPD_PIECE);
    upd_sink_t sink;

    uint64_t pos = 0;
    for (unsigned i = 0; i < count && !sink.failed(); ++i) {
        const unsigned char *h = dir.data() + pos;
        if (pos + ZIP_DIR_SIZE > dir_size || u32(h) != ZIP_DIR_SIG)
            return upd_fail_after(sink, error, size, "%s has a broken directory", archive);
        const unsigned name_len = u16(h + 28);
        if (name_len < 1 || name_len > 255 || pos + ZIP_DIR_SIZE + name_len > dir_size)
            return upd_fail_after(sink, error, size, "%s has a broken directory", archive);
        char name[256];
        memcpy(name, h + ZIP_DIR_SIZE, name_len);
        name[name_len] = 0;
        // Moves on before any continue, and past the extra field and comment too: a 9-byte name
        // with 28 extra bytes and no comment takes 46 + 9 + 28 = 83 bytes.
        pos += ZIP_DIR_SIZE + name_len + u16(h + 30) + u16(h + 32);

        if (name[name_len - 1] == '/')
            continue;
        if (u16(h + 8) & 1)
            return upd_fail_after(sink, error, size, "%s is encrypted", archive);
        unsigned mode = ZIP_DEFAULT_MODE;
        // Archives made on Unix keep the file's st_mode in the upper half of this field:
        // 0x81ED0000 gives 0100755, a plain file with mode 0755. Zero leaves the default mode in
        // place.
        const unsigned unix_mode = u32(h + 38) >> 16;
        if ((u16(h + 4) >> 8) == ZIP_MADE_ON_UNIX && unix_mode != 0) {
            if ((unix_mode & S_IFMT) != S_IFREG)  // a link would be written as a file of its target's name
                return upd_fail_after(sink, error, size, "%s holds %s, which is not a plain file", archive, name);
            mode = unix_mode;
        }
        char safe[UPD_PATH_MAX];
        if (!UPD_SafeEntry(name, safe, sizeof(safe)))
            return upd_fail_after(sink, error, size, "%s holds %s, which no release has", archive, name);

        const uint64_t local_at = u32(h + 42);
        unsigned char local[ZIP_LOCAL_SIZE];
        if (!read_at(fd.get(), local, sizeof(local), local_at) || u32(local) != ZIP_LOCAL_SIG)
            return upd_fail_after(sink, error, size, "%s has a broken entry %s", archive, name);
        // The name and extra lengths come from the local header, whose extra field can differ from
        // the directory's: a header at 1000 with a 9-byte name and 28 extra bytes puts the data at
        // 1067.
        const zip_entry_t entry{u16(h + 10), u32(h + 16), u32(h + 20), u32(h + 24),
                                local_at + ZIP_LOCAL_SIZE + u16(local + 26) + u16(local + 28)};

        sink.begin(folder, safe, upd_entry_mode(safe, mode));
        // The result is kept until end has run, so every begin gets its end before the error
        // return.
        const bool copied = zip_copy(fd.get(), entry, sink, in.get());
        sink.end(&entry.crc);
        if (!copied)
            return upd_fail_after(sink, error, size, "cannot unpack %s", safe);
    }
    return sink.drain(error, size);
}
