// Release archives written byte by byte on zlib: tar headers and zip records are laid out
// here field by field, so a test can make any hostile header the readers must refuse.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace updtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline void PutLe(Bytes &b, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}
inline void AppendLe(Bytes &b, uint64_t v, int n) {
    b.resize(b.size() + n);
    PutLe(b, b.size() - n, v, n);
}

// ---- tar ----

struct TarEntry {
    TarEntry(std::string n, Bytes d = {}, char t = '0', unsigned m = 0644)
        : name(std::move(n)), data(std::move(d)), type(t), mode(m) {}
    std::string name;
    Bytes data;
    char type = '0';
    unsigned mode = 0644;
    std::string prefix;  // ustar prefix field
    std::string link;    // link target of type '1' or '2'
    bool ustar = true;
    bool bad_checksum = false;
    std::function<void(uint8_t *header)> tweak;  // applied before the checksum is written
};

// Zero-padded octal digits filling all but the field's last byte, which stays NUL.
inline void TarOctal(uint8_t *field, size_t len, uint64_t v) {
    for (size_t i = len - 1; i-- > 0; v >>= 3)
        field[i] = uint8_t('0' + (v & 7));
    field[len - 1] = 0;
}

inline Bytes TarHeader(const TarEntry &e) {
    Bytes h(512, 0);
    memcpy(h.data(), e.name.data(), std::min<size_t>(e.name.size(), 100));
    TarOctal(&h[100], 8, e.mode);
    TarOctal(&h[108], 8, 1000);
    TarOctal(&h[116], 8, 1000);
    TarOctal(&h[124], 12, e.data.size());
    TarOctal(&h[136], 12, 1700000000);
    h[156] = uint8_t(e.type);
    memcpy(&h[157], e.link.data(), std::min<size_t>(e.link.size(), 100));
    if (e.ustar) {
        memcpy(&h[257], "ustar", 6);
        memcpy(&h[263], "00", 2);
        memcpy(&h[345], e.prefix.data(), std::min<size_t>(e.prefix.size(), 155));
    }
    if (e.tweak)
        e.tweak(h.data());
    memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (uint8_t c : h)
        sum += c;
    TarOctal(&h[148], 7, sum + (e.bad_checksum ? 1 : 0));  // six digits, a NUL, then the space
    return h;
}

// The entries, each padded to 512 bytes, and the two zero blocks when end is set.
inline Bytes Tar(const std::vector<TarEntry> &entries, bool end = true) {
    Bytes out;
    for (const TarEntry &e : entries) {
        Bytes h = TarHeader(e);
        out.insert(out.end(), h.begin(), h.end());
        out.insert(out.end(), e.data.begin(), e.data.end());
        out.resize((out.size() + 511) / 512 * 512, 0);
    }
    if (end)
        out.resize(out.size() + 1024, 0);
    return out;
}

// Deflated bytes; window_bits 15 + 16 wraps them as one gzip member, -15 leaves them raw.
inline Bytes Deflate(const Bytes &raw, int window_bits, int level) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        abort();
    Bytes out(deflateBound(&z, uLong(raw.size())) + 32);
    z.next_in = const_cast<Bytes::value_type *>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline Bytes Gzip(const Bytes &raw, int level = 6) { return Deflate(raw, 15 + 16, level); }

// ---- zip ----

inline Bytes RawDeflate(const Bytes &raw, int level = 6) { return Deflate(raw, -15, level); }

inline uint32_t Crc(const Bytes &b) { return uint32_t(crc32(0, b.data(), uInt(b.size()))); }

constexpr uint16_t kMadeOnUnix = 0x0314, kMadeOnDos = 0x0014;

struct ZipEntry {
    ZipEntry(std::string n, Bytes d = {}, uint16_t m = 8) : name(std::move(n)), data(std::move(d)), method(m) {}
    std::string name;
    Bytes data;
    uint16_t method = 8;
    uint16_t flags = 0;
    uint16_t made_by = kMadeOnUnix;
    uint32_t unix_mode = 0100644;  // upper half of the external attributes
    // Overrides of what the central directory declares; -1 keeps the true value.
    int64_t crc = -1, size = -1, local_offset = -1;
    const Bytes *packed = nullptr;  // compressed bytes to store as they are
};

struct ZipOptions {
    ZipOptions(bool end = true, int n = -1) : end_record(end), count(n) {}
    bool end_record = true;
    int count = -1;  // entry count of the end record, -1 for the true one
    std::string comment;
};

inline Bytes Zip(const std::vector<ZipEntry> &entries, const ZipOptions &opt = {}) {
    Bytes out, dir;
    for (const ZipEntry &e : entries) {
        const Bytes packed = e.packed ? *e.packed : e.method == 8 ? RawDeflate(e.data) : e.data;
        const uint32_t crc = e.crc >= 0 ? uint32_t(e.crc) : Crc(e.data);
        const uint32_t size = e.size >= 0 ? uint32_t(e.size) : uint32_t(e.data.size());
        const uint32_t local_at = uint32_t(out.size());
        AppendLe(out, 0x04034b50, 4);
        AppendLe(out, 20, 2);
        AppendLe(out, e.flags, 2);
        AppendLe(out, e.method, 2);
        AppendLe(out, 0, 4);  // time and date
        AppendLe(out, crc, 4);
        AppendLe(out, packed.size(), 4);
        AppendLe(out, size, 4);
        AppendLe(out, e.name.size(), 2);
        AppendLe(out, 0, 2);
        out.insert(out.end(), e.name.begin(), e.name.end());
        out.insert(out.end(), packed.begin(), packed.end());

        AppendLe(dir, 0x02014b50, 4);
        AppendLe(dir, e.made_by, 2);
        AppendLe(dir, 20, 2);
        AppendLe(dir, e.flags, 2);
        AppendLe(dir, e.method, 2);
        AppendLe(dir, 0, 4);
        AppendLe(dir, crc, 4);
        AppendLe(dir, packed.size(), 4);
        AppendLe(dir, size, 4);
        AppendLe(dir, e.name.size(), 2);
        AppendLe(dir, 0, 2);  // extra
        AppendLe(dir, 0, 2);  // comment
        AppendLe(dir, 0, 2);  // disk
        AppendLe(dir, 0, 2);  // internal attributes
        AppendLe(dir, uint32_t(e.unix_mode) << 16, 4);
        AppendLe(dir, e.local_offset >= 0 ? uint32_t(e.local_offset) : local_at, 4);
        dir.insert(dir.end(), e.name.begin(), e.name.end());
    }
    const uint32_t dir_at = uint32_t(out.size());
    out.insert(out.end(), dir.begin(), dir.end());
    if (opt.end_record) {
        const uint16_t count = uint16_t(opt.count >= 0 ? opt.count : int(entries.size()));
        AppendLe(out, 0x06054b50, 4);
        AppendLe(out, 0, 4);  // disk numbers
        AppendLe(out, count, 2);
        AppendLe(out, count, 2);
        AppendLe(out, dir.size(), 4);
        AppendLe(out, dir_at, 4);
        AppendLe(out, opt.comment.size(), 2);
        out.insert(out.end(), opt.comment.begin(), opt.comment.end());
    }
    return out;
}

inline bool WriteFile(const std::string &path, const Bytes &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace updtest
