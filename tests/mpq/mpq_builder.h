// Test fixtures for the archive tests: a temporary folder, and a raw archive builder for the
// shapes the project's writer never makes (encryption, locales, odd headers, bad sectors).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/mpq_archive.h"
#include "common/mpq_crypt.h"
#include "common/mpq_read.h"
#include "common/mpq_write.h"

namespace mpqtest {

using Bytes = std::vector<uint8_t>;

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char tmpl[] = "/tmp/qlm-mpq-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string &name) const { return (path / name).string(); }
};

inline void Put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

inline void Set32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

inline void Set16(Bytes &b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

inline Bytes ReadAll(const std::string &path) {
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return b;
    int c;
    while ((c = fgetc(f)) != EOF)
        b.push_back(uint8_t(c));
    fclose(f);
    return b;
}

inline void WriteAll(const std::string &path, const Bytes &b) {
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

inline Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Builds an archive with the project's writer; members are {name, bytes}.
inline bool WriteArchive(const std::string &path, const std::vector<std::pair<std::string, Bytes>> &members,
                         const Bytes &prefix = {}) {
    mpq_archive_t *a = nullptr;
    if (!SFileCreateArchiveWithPrefix(path.c_str(), prefix.empty() ? nullptr : prefix.data(),
                                      uint32_t(prefix.size()), uint32_t(members.size()), &a))
        return false;
    bool ok = true;
    for (const auto &[name, data] : members)
        ok = SFileAddFileFromBuffer(a, name.c_str(), data.data(), uint32_t(data.size())) && ok;
    return SFileCloseArchive(a) && ok;
}

inline uint32_t FileKey(const std::string &name, uint32_t offset, uint32_t size, bool fix) {
    uint32_t k = HashString(BaseNamePtr(name.c_str()), MPQ_HASH_FILE_KEY);
    return fix ? (k + offset) ^ size : k;
}

// One raw member: the stored bytes exactly as they go in the file.
struct RawMember {
    std::string name;
    Bytes stored;
    uint32_t file_size;
    uint32_t flags;
    uint16_t locale = 0;
    uint8_t platform = 0;
    uint32_t offset = 0;  // filled by RawArchive
};

// A sector-split compressed member: sector table then sectors, each stored as given.
inline Bytes SectorBody(const std::vector<Bytes> &sectors) {
    Bytes out;
    uint32_t pos = uint32_t((sectors.size() + 1) * 4);
    Put32(out, pos);
    for (const auto &s : sectors) {
        pos += uint32_t(s.size());
        Put32(out, pos);
    }
    for (const auto &s : sectors)
        out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Header at `prefix` bytes, sector shift 3, members then hash table (16 slots) then blocks.
// Members are placed in the hash table in order, so a later duplicate sits later in the probe.
inline Bytes RawArchive(std::vector<RawMember> members, uint32_t prefix = 0, uint32_t slots = 16) {
    Bytes file(prefix + MPQ_HEADER_SIZE, 0);
    for (auto &m : members) {
        m.offset = uint32_t(file.size() - prefix);
        file.insert(file.end(), m.stored.begin(), m.stored.end());
    }
    std::vector<uint32_t> hash(slots * 4, 0xFFFFFFFF);
    for (size_t i = 0; i < members.size(); i++) {
        const char *n = members[i].name.c_str();
        uint32_t slot = HashString(n, 0) & (slots - 1);
        while (hash[slot * 4 + 3] != 0xFFFFFFFF)
            slot = (slot + 1) & (slots - 1);
        hash[slot * 4] = HashString(n, 1);
        hash[slot * 4 + 1] = HashString(n, 2);
        hash[slot * 4 + 2] = uint32_t(members[i].locale) | uint32_t(members[i].platform) << 16;
        hash[slot * 4 + 3] = uint32_t(i);
    }
    Bytes hb, bb;
    for (uint32_t w : hash)
        Put32(hb, w);
    for (const auto &m : members) {
        Put32(bb, m.offset);
        Put32(bb, uint32_t(m.stored.size()));
        Put32(bb, m.file_size);
        Put32(bb, m.flags);
    }
    Mpq_EncryptBlock(hb.data(), hb.size(), MPQ_HASH_TABLE_KEY);
    Mpq_EncryptBlock(bb.data(), bb.size(), MPQ_BLOCK_TABLE_KEY);
    const uint32_t hash_at = uint32_t(file.size() - prefix);
    file.insert(file.end(), hb.begin(), hb.end());
    const uint32_t block_at = uint32_t(file.size() - prefix);
    file.insert(file.end(), bb.begin(), bb.end());
    Bytes h;
    Put32(h, MPQ_MAGIC);
    Put32(h, 32);
    Put32(h, uint32_t(file.size() - prefix));
    Put32(h, 3u << 16);  // format 0, sector shift 3
    Put32(h, hash_at);
    Put32(h, block_at);
    Put32(h, slots);
    Put32(h, uint32_t(members.size()));
    std::copy(h.begin(), h.end(), file.begin() + prefix);
    return file;
}

inline Bytes Pattern(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        b[i] = uint8_t(seed >> 16);
    }
    return b;
}

inline Bytes RepeatedText(size_t n) {
    const std::string line = "Footman,Knight,Archer,Ballista;\n";
    Bytes b;
    while (b.size() < n)
        b.push_back(uint8_t(line[b.size() % line.size()]));
    return b;
}

// Opens the member and reads it whole (false when the open or the read fails).
inline bool ReadMember(mpq_archive_t *a, const char *name, Bytes &out) {
    mpq_file_t *f = nullptr;
    if (!SFileOpenFileEx(a, name, 0, &f))
        return false;
    out.assign(SFileGetFileSize(f, nullptr), 0);
    uint32_t got = 0;
    const bool ok = out.empty() || (SFileReadFile(f, out.data(), uint32_t(out.size()), &got) && got == out.size());
    SFileCloseFile(f);
    return ok;
}

// A sector-split zlib member in sectors of 512 << shift bytes that each inflate to zeros: with
// 16 MiB sectors (shift 15) some 16 KiB of archive per sector, so about 4 MB claim 4 GiB.
inline Bytes ZeroBombArchive(const std::string &name, uint32_t file_size = 0xFFFFFFFF, uint32_t kShift = 15) {
    const uint32_t kSector = 512u << kShift;
    const Bytes zeros(kSector, 0);
    uLongf n = compressBound(kSector);
    Bytes packed(n + 1);
    packed[0] = 0x02;
    compress2(packed.data() + 1, &n, zeros.data(), kSector, 9);
    packed.resize(n + 1);
    const std::vector<Bytes> sectors((uint64_t(file_size) + kSector - 1) / kSector, packed);
    Bytes file = RawArchive({{name, SectorBody(sectors), file_size, MPQ_FILE_EXISTS | MPQ_FILE_COMPRESSED}});
    Set16(file, 14, kShift);
    return file;
}

// A listfile whose block entry claims `claim` bytes of which the archive holds a few.
inline Bytes ListfileClaimArchive(uint32_t claim = 0xFFFFFFF0) {
    return RawArchive({{"(listfile)", Text("a.txt\n(listfile)\n"), claim, MPQ_FILE_EXISTS}}, 0, 16);
}

}  // namespace mpqtest
