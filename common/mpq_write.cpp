// The MPQ archive writer: members in 4096-byte zlib sectors (kept only where they shrink),
// then at close the listfile (naming itself last), the hash and block tables and the header.
#include "common/mpq_write.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/mpq_crypt.h"

namespace {

// Builds a new archive on disk from front to back and patches its header in last. Creation writes
// the prefix and a zeroed header; each added member is then packed, written at writer_state's end
// and recorded in entries. Mpq_WriterFinish turns those entries into the listfile and tables,
// overwrites the blank header and closes the file. A failed write sets write_failed, which makes
// the close report failure even if later writes succeed. The adding functions all pass through
// WriterAddData, which takes the archive lock.
void PutLE32(std::vector<uint8_t> &v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x >> 16));
    v.push_back(uint8_t(x >> 24));
}

void PutLE16(std::vector<uint8_t> &v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// Sizes must be powers of two because slots are picked with a mask. The search starts at 16, so 5
// gives 16 and 200 gives 256; it stops at 2^31, which still fits the return type.
uint32_t NextPowerOfTwo(uint64_t atleast) {
    uint64_t n = MPQ_WRITER_MIN_HASH_SLOTS;
    while (n < atleast && n < 0x80000000ull)
        n <<= 1;
    return uint32_t(n);
}

// Appends bytes at the end of the created file; remembers any failure for the close.
bool WriteAt(mpq_archive_t *a, uint64_t offset, const void *data, size_t length) {
    // Every write seeks first, since the header goes back to a position before the data. A zero
    // length skips fwrite, so data may then be null.
    FILE *f = a->file.get();
    if (offset + length > MPQ_MAX_ARCHIVE_BYTES || fseeko(f, off_t(offset), SEEK_SET) != 0 ||
        (length && fwrite(data, 1, length, f) != length)) {
        a->writer_state->write_failed = true;
        return false;
    }
    return true;
}

// Packs data in sectors; empty when the sectors would not be smaller than the data.
bool PackSectors(const uint8_t *data, uint32_t length, std::vector<uint8_t> &packed) {
    const uint32_t count = (length + MPQ_WRITER_SECTOR_SIZE - 1) / MPQ_WRITER_SECTOR_SIZE;
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> body;
    uint8_t buffer[1 + MPQ_WRITER_PACK_BUFFER];
    uint32_t pos = (count + 1) * 4;
    offsets.push_back(pos);
    for (uint32_t s = 0; s < count; s++) {
        const uint8_t *src = data + uint64_t(s) * MPQ_WRITER_SECTOR_SIZE;
        const uint32_t len = std::min(MPQ_WRITER_SECTOR_SIZE, length - s * MPQ_WRITER_SECTOR_SIZE);
        uLongf out = MPQ_WRITER_PACK_BUFFER;
        // The byte in front of the zlib stream names the compression method and counts toward the
        // sector's stored size.
        buffer[0] = 0x02;
        if (compress2(buffer + 1, &out, src, len, Z_DEFAULT_COMPRESSION) != Z_OK)
            return false;
        // A sector that does not shrink is stored raw without the method byte. Compressed sectors
        // are strictly shorter than their data, so a reader can tell the two apart by length
        // alone.
        if (1 + out < len)
            body.insert(body.end(), buffer, buffer + 1 + out);
        else
            body.insert(body.end(), src, src + len);
        pos = uint32_t((count + 1) * 4 + body.size());
        offsets.push_back(pos);
    }
    packed.clear();
    for (uint32_t o : offsets)
        PutLE32(packed, o);
    packed.insert(packed.end(), body.begin(), body.end());
    return true;
}

// The add itself; the caller holds the archive lock.
bool AddMember(mpq_archive_t *a, const char *name, const uint8_t *bytes, uint32_t length) {
    mpq_writer_t &w = *a->writer_state;
    char clean[MPQ_MAX_KEY + 1];
    snprintf(clean, sizeof(clean), "%s", name);
    // Separators are unified first, so that names differing only in slash direction become the
    // same stored name.
    for (char *c = clean; *c; c++)
        if (*c == '/')
            *c = '\\';
    TrimEdgeSlashes(clean);
    if (!clean[0])
        return false;
    char key[MPQ_MAX_KEY + 1];
    CanonicalizeMpqKey(clean, key);
    // Names are compared in canonical form, and a name already present is refused rather than
    // replaced. The scan covers all earlier entries, so its cost grows with each member.
    for (const auto &e : w.entries) {
        char other[MPQ_MAX_KEY + 1];
        CanonicalizeMpqKey(e.name.c_str(), other);
        if (strcmp(key, other) == 0)
            return false;
    }
    std::vector<uint8_t> packed;
    uint32_t flags = MPQ_FILE_EXISTS;
    const uint8_t *store = bytes;
    uint32_t stored = length;
    // An empty member has no sectors and no offset table; it is recorded with a stored size of 0.
    if (length > 0) {
        if (!PackSectors(bytes, length, packed))
            return false;
        if (packed.size() < length) {
            flags |= MPQ_FILE_COMPRESSED;
            store = packed.data();
            stored = uint32_t(packed.size());
        }
    }
    const uint64_t at = w.end;
    // The size test comes first, so a member that is too large is refused without setting
    // write_failed and the archive can still be closed successfully.
    if (at + stored > MPQ_MAX_ARCHIVE_BYTES || !WriteAt(a, at, store, stored))
        return false;
    // The end advances only after a successful write, and the entry is added last, so the tables
    // never list a member whose bytes were not written. Offsets count from the archive header, not
    // from the start of the file.
    w.end = at + stored;
    w.entries.push_back({clean, uint32_t(at - a->archive_offset), stored, length, flags});
    return true;
}

// Listfile, hash and block tables, then the header at the archive offset.
bool WriteTablesAndHeader(mpq_archive_t *a) {
    mpq_writer_t &w = *a->writer_state;
    std::string listfile;
    for (const auto &e : w.entries)
        listfile += e.name + "\n";
    listfile += "(listfile)\n";
    // The listfile must be added before the tables are sized, because it takes an entry itself. If
    // a member with that name was added earlier, this add is refused as a duplicate and the result
    // is false.
    bool ok = WriterAddData(a, "(listfile)", listfile.data(), uint32_t(listfile.size()));

    // At least twice as many slots as entries leaves half the table free, so the probe below
    // always reaches an empty slot. With 20 entries and a smaller initial size, 40 rounds up to
    // 64.
    const uint32_t slots = NextPowerOfTwo(std::max<uint64_t>(w.hash_table_size, uint64_t(w.entries.size()) * 2));
    std::vector<mpq_hash_entry_t> hash(slots);
    memset(hash.data(), 0xFF, hash.size() * sizeof(mpq_hash_entry_t));
    for (uint32_t i = 0; i < w.entries.size(); i++) {
        const char *name = w.entries[i].name.c_str();
        uint32_t slot = HashString(name, MPQ_HASH_TABLE_OFFSET) & (slots - 1);
        // Linear probing: a taken slot moves the entry to the next one, wrapping at the end. The
        // loop relies on 0xFF-filled slots reading as empty.
        while (hash[slot].block_index != MPQ_HASH_ENTRY_EMPTY)
            slot = (slot + 1) & (slots - 1);
        hash[slot] = {HashString(name, MPQ_HASH_NAME_A), HashString(name, MPQ_HASH_NAME_B), 0, 0, 0, i};
    }
    std::vector<uint8_t> hash_bytes, block_bytes;
    for (const auto &h : hash) {
        PutLE32(hash_bytes, h.name_a);
        PutLE32(hash_bytes, h.name_b);
        PutLE16(hash_bytes, h.locale);
        hash_bytes.push_back(h.platform);
        hash_bytes.push_back(h.reserved);
        PutLE32(hash_bytes, h.block_index);
    }
    for (const auto &e : w.entries) {
        PutLE32(block_bytes, e.offset);
        PutLE32(block_bytes, e.stored_size);
        PutLE32(block_bytes, e.file_size);
        PutLE32(block_bytes, e.flags);
    }
    // Encryption works on the serialized bytes and must come before the writes; the header stays
    // unencrypted.
    Mpq_EncryptBlock(hash_bytes.data(), hash_bytes.size(), MPQ_HASH_TABLE_KEY);
    Mpq_EncryptBlock(block_bytes.data(), block_bytes.size(), MPQ_BLOCK_TABLE_KEY);
    const uint64_t hash_at = w.end;
    const uint64_t block_at = hash_at + hash_bytes.size();
    const uint64_t end = block_at + block_bytes.size();
    // The call stands before ok, so each write is attempted even after an earlier failure.
    ok = WriteAt(a, hash_at, hash_bytes.data(), hash_bytes.size()) && ok;
    ok = WriteAt(a, block_at, block_bytes.data(), block_bytes.size()) && ok;

    std::vector<uint8_t> header;
    const uint32_t base = a->archive_offset;
    PutLE32(header, MPQ_MAGIC);
    PutLE32(header, MPQ_HEADER_SIZE);
    PutLE32(header, uint32_t(end - base));
    PutLE16(header, 0);
    PutLE16(header, MPQ_WRITER_SECTOR_SHIFT);
    PutLE32(header, uint32_t(hash_at - base));
    PutLE32(header, uint32_t(block_at - base));
    PutLE32(header, slots);
    PutLE32(header, uint32_t(w.entries.size()));
    ok = WriteAt(a, base, header.data(), header.size()) && ok;
    return ok;
}

}  // namespace

bool SFileCreateArchiveWithPrefix(const char *path, const void *prefix, uint32_t prefix_length,
                                  uint32_t expected_files, mpq_archive_t **out) {
    if (!path || !out || (prefix_length > 0 && !prefix))
        return false;
    *out = nullptr;
    auto a = std::make_unique<mpq_archive_t>();
    // An existing file at this path is truncated. On a later failure the file stays on disk, while
    // out remains null.
    a->file.reset(fopen(path, "w+b"));
    if (!a->file)
        return false;
    snprintf(a->name, sizeof(a->name), "%s", path);
    a->writer = 1;
    a->writer_state = std::make_unique<mpq_writer_t>();
    a->writer_state->entries.reserve(16);
    a->writer_state->hash_table_size = NextPowerOfTwo(uint64_t(expected_files) * 2);
    a->archive_offset = prefix_length;
    a->sector_size = MPQ_WRITER_SECTOR_SIZE;
    // Zeros hold the header's place until close, so members can follow it directly; the first one
    // starts at prefix_length + MPQ_HEADER_SIZE.
    const uint8_t zeros[MPQ_HEADER_SIZE] = {};
    if (!WriteAt(a.get(), 0, prefix, prefix_length) || !WriteAt(a.get(), prefix_length, zeros, sizeof(zeros)))
        return false;
    a->writer_state->end = uint64_t(prefix_length) + MPQ_HEADER_SIZE;
    *out = a.release();
    return true;
}

bool SFileCreateArchive(const char *path, uint32_t, uint32_t expected_files, mpq_archive_t **out) {
    return SFileCreateArchiveWithPrefix(path, nullptr, 0, expected_files, out);
}

bool WriterAddData(mpq_archive_t *a, const char *name, const void *data, uint32_t length) {
    if (!a || !a->writer || !name || (length > 0 && !data))
        return false;
    rlock_guard guard(a->lock);
    try {
        return AddMember(a, name, static_cast<const uint8_t *>(data), length);
    } catch (const std::bad_alloc &) {
        return false;  // a member this process cannot pack
    }
}

bool SFileAddFileFromBuffer(mpq_archive_t *archive, const char *member_name, const void *data, uint32_t length) {
    return WriterAddData(archive, member_name, data, length);
}

bool SFileAddFile(mpq_archive_t *archive, const char *disk_path, const char *member_name) {
    if (!archive || !archive->writer || !disk_path)
        return false;
    FILE *f = fopen(disk_path, "rb");
    if (!f)
        return false;
    // A member's size is 32-bit: refuse a larger file before reading any of it.
    struct stat st;
    // The size test applies to regular files only; for pipes and the like, the limit inside the
    // read loop does the job.
    const bool sized = fstat(fileno(f), &st) == 0 && (!S_ISREG(st.st_mode) || uint64_t(st.st_size) < MPQ_MAX_ARCHIVE_BYTES);
    std::vector<uint8_t> data;
    bool read_ok = sized;
    try {
        uint8_t chunk[65536];
        size_t n;
        while (read_ok && (n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
            data.insert(data.end(), chunk, chunk + n);
            read_ok = data.size() < MPQ_MAX_ARCHIVE_BYTES;
        }
    } catch (const std::bad_alloc &) {
        // Caught here so that the file is closed on this path too.
        read_ok = false;
    }
    read_ok = read_ok && !ferror(f);
    fclose(f);
    if (!read_ok)
        return false;
    const char *name = member_name ? member_name : BaseNamePtr(disk_path);
    return WriterAddData(archive, name, data.data(), uint32_t(data.size()));
}

uint32_t SFileCountFiles(mpq_archive_t *archive) {
    // A writer keeps its members in writer_state rather than block_table, so it counts as 0 until
    // closed.
    if (!archive || archive->writer)
        return 0;
    rlock_guard guard(archive->lock);
    uint32_t n = 0;
    for (const auto &b : archive->block_table)
        if (b.flags & MPQ_FILE_EXISTS)
            n++;
    return n;
}

bool Mpq_WriterFinish(mpq_archive_t *a) {
    // WriterAddData locks again on the same thread while this lock is held, so the lock has to be
    // recursive.
    rlock_guard guard(a->lock);
    bool ok = !a->writer_state->write_failed;
    try {
        ok = WriteTablesAndHeader(a) && ok;
    } catch (const std::bad_alloc &) {
        ok = false;  // the file is still closed and everything freed
    }
    if (fflush(a->file.get()) != 0)
        ok = false;
    // Ownership is released before fclose, so the handle is not closed a second time when the
    // archive is freed. The result of fclose matters because buffered data may fail to reach the
    // disk only now.
    FILE *f = a->file.release();
    if (fclose(f) != 0)
        ok = false;
    a->writer_state.reset();
    a->writer = 0;
    return ok;
}
