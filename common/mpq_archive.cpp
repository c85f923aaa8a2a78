// MPQ archive handles: header search, tables, lookup with the path cache, member handles.
// Opening is lenient about malformed headers the way the game is, and reports each leniency
// once; every size and offset is computed in 64 bits and checked against the real data.
#include "common/mpq_archive.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "common/common.h"
#include "common/mpq_crypt.h"
#include "common/mpq_read.h"
#include "common/mpq_write.h"

namespace {

// Opening finds the magic in the first 1024 bytes, decodes the header after it, then loads and
// decrypts as many hash and block entries as the data holds. A member name is folded to a
// canonical key, turned into a block index by the path cache or the hash table, and becomes a
// handle only once its size or sector table passes its checks. If that fails, the name is split at
// an embedded archive extension and looked up inside that member. Cache, buffers and file position
// belong to the archive handle, so work on a shared handle needs its lock.
constexpr uint32_t kHashEntryBytes = 16;
constexpr uint32_t kBlockEntryBytes = 16;
constexpr uint32_t kSectorTableSlack = 1028;  // the first table word may exceed the table by this

uint32_t LoadLE32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t LoadLE16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

// Folds ASCII only, whatever the locale; other bytes pass unchanged. HashString folds letters to
// upper case instead, but both treat case and slashes as equal, so a folded key hashes like the
// original name.
char FoldKeyChar(char c) {
    if (c >= 'A' && c <= 'Z')
        return char(c - 'A' + 'a');
    return c == '/' ? '\\' : c;
}

bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool TraceLookups() { return getenv("CW_MPQ_TRACE") != nullptr; }

// FNV-1a over the folded bytes. The uint8_t cast keeps a negative char from spreading its sign
// into the upper bits.
uint32_t PathCacheHash(const char *key) {
    uint32_t h = 0x811C9DC5;
    for (const char *p = key; *p; p++) {
        h ^= uint8_t(FoldKeyChar(*p));
        h *= 16777619u;
    }
    return h;
}

// Does not look for an existing node: MpqPathCacheLookup calls it only after a cache miss. Masking
// with buckets - 1 needs a power-of-two bucket count, which 4096 is.
void PathCacheAdd(mpq_archive_t *archive, const char *key, uint32_t block) {
    if (archive->path_cache_buckets == 0)
        return;
    auto &head = archive->path_cache[PathCacheHash(key) & (archive->path_cache_buckets - 1)];
    auto node = std::make_unique<mpq_path_node_t>();
    node->key = key;
    node->block_index = block;
    // The old chain has to move into the node before the bucket is overwritten, or assigning head
    // would destroy it.
    node->next = std::move(head);
    head = std::move(node);
}

// Probes the hash table; the last matching slot of the probe wins, as the game reads it.
uint32_t HashTableLookup(mpq_archive_t *archive, const char *key, uint32_t *start_out) {
    const uint32_t slots = archive->header.hash_table_size;
    const uint32_t loaded = archive->hash_entries;
    *start_out = 0;
    if (slots == 0)
        return MPQ_NOT_FOUND;
    // The mask covers every slot only for a power of two. With 6 slots it is 5, so a walk reaches
    // 0, 1, 4 and 5 only, and from 0 it goes to 1 and back to 0; counting steps ends such a walk.
    const uint32_t mask = slots - 1;
    const uint32_t start = HashString(key, MPQ_HASH_TABLE_OFFSET) & mask;
    *start_out = start;
    const uint32_t name_a = HashString(key, MPQ_HASH_NAME_A);
    const uint32_t name_b = HashString(key, MPQ_HASH_NAME_B);
    const uint32_t blocks = uint32_t(archive->block_table.size());
    const bool power_of_two = (slots & mask) == 0;
    // Only loaded slots can match. With a power-of-two table the unloaded run up to the wrap is
    // stepped over at once; with any other size the walk is bounded by the loaded entries.
    const uint64_t step_limit = (power_of_two || slots <= loaded) ? slots : loaded;
    uint32_t found = MPQ_NOT_FOUND;
    uint64_t steps = 0;
    uint32_t index = start;
    while (steps < step_limit) {
        if (index >= loaded) {
            if (!power_of_two) {
                steps++;
                index = (index + 1) & mask;
                continue;
            }
            // With 16 slots, 10 loaded and a start at 12, this counts 4 steps and goes on at slot
            // 0. After the ten loaded slots the count is 14, the next jump adds 6, and the loop
            // ends.
            steps += uint64_t(slots) - index;
            index = 0;
            continue;
        }
        const mpq_hash_entry_t &e = archive->hash_table[index];
        steps++;
        index = (index + 1) & mask;
        // An empty slot ends the probe chain, while a deleted one is stepped over because entries
        // placed after it must stay reachable.
        if (e.block_index == MPQ_HASH_ENTRY_EMPTY)
            break;
        if (e.block_index == MPQ_HASH_ENTRY_DELETED)
            continue;
        // Only the neutral locale and platform match. The top four bits of the block index are
        // dropped before the range check, so a returned index is valid for block_table. There is
        // no break here, which lets a later match replace this one.
        if (e.name_a == name_a && e.name_b == name_b && e.locale == 0 && e.platform == 0 &&
            (e.block_index & MPQ_BLOCK_INDEX_MASK) < blocks)
            found = e.block_index & MPQ_BLOCK_INDEX_MASK;
    }
    return found;
}

// Expects count + 1 words: the start of each sector, then the end of the last. Starts may not go
// backwards and no stored sector may exceed sector_size. For 3 sectors the first word may be at
// most 12 + 1028 = 1040, the 16 table bytes plus 1024.
bool SectorTableValid(const std::vector<uint32_t> &t, uint32_t count, uint32_t sector_size) {
    if (count == 0 || t[0] == 0 || uint64_t(t[0]) > uint64_t(count) * 4 + kSectorTableSlack)
        return false;
    for (uint32_t i = 1; i <= count; i++)
        if (t[i] < t[i - 1] || uint64_t(t[i]) - t[i - 1] > sector_size)
            return false;
    return true;
}

// Sizes beyond what zlib can unpack from the stored bytes are refused before any allocation.
constexpr uint64_t kMaxInflateRatio = 1032;

// Sets *out only on success. The handle borrows the archive, which must outlive it, and a shared
// archive must be locked by the caller because the lookup changes the cache and the reads move the
// file position.
bool OpenMemberDirect(mpq_archive_t *archive, const char *name, mpq_file_t **out) {
    char key[MPQ_MAX_KEY + 1];
    CanonicalizeMpqKey(name, key);
    // A name made only of slashes trims to nothing and cannot name a member.
    if (!key[0])
        return false;
    const uint32_t block = MpqPathCacheLookup(archive, key);
    if (block == MPQ_NOT_FOUND || block >= archive->block_table.size())
        return false;
    const mpq_block_entry_t &b = archive->block_table[block];
    auto file = std::make_unique<mpq_file_t>();
    file->archive = archive;
    file->block_index = block;
    file->file_size = b.file_size;
    file->stored_size = b.stored_size;
    file->flags = b.flags;
    // Block offsets count from the MPQ header, not from the start of the file. The sum is taken in
    // 64 bits because two 32-bit values can overflow.
    const uint64_t data_start = uint64_t(archive->archive_offset) + b.offset;
    if (b.flags & MPQ_FILE_ENCRYPTED) {
        // Only the last path component feeds the key, so the directory has no influence on
        // decryption.
        uint32_t k = HashString(BaseNamePtr(key), MPQ_HASH_FILE_KEY);
        // Ties the key to the member's place and size, with 32-bit wraparound. A key of 0x1000,
        // offset 0x200 and size 0x34 give 0x1200 ^ 0x34 = 0x1234.
        if (b.flags & MPQ_FILE_FIX_KEY)
            k = (k + b.offset) ^ b.file_size;
        file->key = int32_t(k);
    }
    const bool compressed = b.flags & MPQ_FILE_COMPRESSED;
    if (compressed && !(b.flags & MPQ_FILE_SINGLE_UNIT)) {
        // Rounds up: 10000 bytes in 4096-byte sectors make 14095 / 4096 = 3 sectors and a table of
        // 4 words, 16 bytes. An empty compressed member gives 0 and is refused below.
        const uint64_t count = (uint64_t(b.file_size) + archive->sector_size - 1) / archive->sector_size;
        const uint64_t table_bytes = (count + 1) * 4;
        // Comes before the allocation, so a huge claimed size cannot ask for a table larger than
        // the archive data.
        if (count == 0 || data_start + table_bytes > archive->file_size)
            return false;
        file->sector_count = uint32_t(count);
        std::vector<uint8_t> raw(table_bytes);
        if (Mpq_ReadRaw(archive, data_start, raw.data(), uint32_t(table_bytes)) != table_bytes)
            return false;
        file->sector_offsets.resize(count + 1);
        for (uint64_t i = 0; i <= count; i++)
            file->sector_offsets[i] = LoadLE32(&raw[i * 4]);
        // The table is first tried as plain words even for an encrypted member, since it may be
        // stored unencrypted. Only if that reading is implausible is it decrypted and checked
        // again.
        if (!SectorTableValid(file->sector_offsets, file->sector_count, archive->sector_size)) {
            if (!(b.flags & MPQ_FILE_ENCRYPTED))
                return false;
            // The table uses the member key minus one. The cast makes key 0 wrap to 0xFFFFFFFF
            // instead of going negative. raw still holds the bytes as read, so decryption starts
            // from the untouched table.
            Mpq_DecryptBlock(raw.data(), raw.size(), uint32_t(file->key) - 1);
            for (uint64_t i = 0; i <= count; i++)
                file->sector_offsets[i] = LoadLE32(&raw[i * 4]);
            if (!SectorTableValid(file->sector_offsets, file->sector_count, archive->sector_size))
                return false;
        }
    } else if (compressed) {
        // A single unit is unpacked whole into memory: its claimed size must be reachable.
        if (data_start + b.stored_size > archive->file_size ||
            uint64_t(b.file_size) > uint64_t(b.stored_size) * kMaxInflateRatio + 1024)
            return false;
    } else if ((b.flags & MPQ_FILE_ENCRYPTED) && (b.flags & MPQ_FILE_SINGLE_UNIT)) {
        // Read as one unit of the whole size: refuse a size the archive cannot hold.
        if (data_start + b.file_size > archive->file_size)
            return false;
    }
    *out = file.release();
    return true;
}

// Falls back to seeking when the handle is not a regular file, and returns 0 if the size cannot be
// found. The position left at the end does not matter, because Mpq_ReadRaw seeks before each read.
uint64_t DiskFileSize(FILE *f) {
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        return uint64_t(st.st_size);
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(f);
    return end < 0 ? 0 : uint64_t(end);
}

// Reads the tables as the header says, with the game's leniency; false frees nothing (the
// caller owns the archive) but every failure has printed its line.
bool LoadArchive(mpq_archive_t *a) {
    a->path_cache.resize(MPQ_PATH_CACHE_BUCKETS);
    a->path_cache_buckets = MPQ_PATH_CACHE_BUCKETS;

    uint8_t probe[MPQ_HEADER_SEARCH_BYTES];
    // A short read is fine for small files; the search below stays within the bytes received.
    const uint32_t got = Mpq_ReadRaw(a, 0, probe, sizeof(probe));
    uint32_t p = 0;
    bool seen = false;
    // Tests every byte position, not just aligned ones, and takes the first match. With fewer than
    // 4 bytes the loop does not run.
    for (; p + 4 <= got; p++) {
        if (LoadLE32(probe + p) == MPQ_MAGIC) {
            seen = true;
            break;
        }
    }
    if (!seen)
        return false;
    a->archive_offset = p;
    uint8_t raw[MPQ_HEADER_SIZE];
    // Reads the header afresh because it can extend past the probe: a magic at 1020 needs bytes up
    // to 1052, while the probe ends at 1024.
    if (Mpq_ReadRaw(a, p, raw, sizeof(raw)) != sizeof(raw) || LoadLE32(raw) != MPQ_MAGIC)
        return false;
    mpq_header_t &h = a->header;
    h.magic = LoadLE32(raw);
    h.header_size = LoadLE32(raw + 4);
    h.archive_size = LoadLE32(raw + 8);
    h.format_version = LoadLE16(raw + 12);
    h.sector_size_shift = LoadLE16(raw + 14);
    h.hash_table_offset = LoadLE32(raw + 16);
    h.block_table_offset = LoadLE32(raw + 20);
    h.hash_table_size = LoadLE32(raw + 24);
    h.block_table_size = LoadLE32(raw + 28);

    std::string clauses;
    if (h.header_size != MPQ_HEADER_SIZE || h.format_version != 0)
        clauses += va(" header size 0x%x and format %u ignored;", h.header_size, h.format_version);
    // Only the low byte counts: 0x0103 is read as 3, which gives sectors of 512 << 3 = 4096 bytes.
    if (h.sector_size_shift > 255) {
        const uint32_t low = h.sector_size_shift & 0xFF;
        clauses += va(" sector shift 0x%04x read as %u;", h.sector_size_shift, low);
        h.sector_size_shift = uint16_t(low);
    }
    const uint64_t size = a->file_size;
    // Returns how many whole entries lie between the table start and the end of the data. With
    // size 10000, header at 512 and table offset 9000, the start is 9512 and 488 / 16 = 30 entries
    // fit. The comparison guards the unsigned subtraction.
    auto fits = [&](uint32_t table_offset, uint32_t entry_bytes) -> uint64_t {
        const uint64_t start = uint64_t(p) + table_offset;
        return start < size ? (size - start) / entry_bytes : 0;
    };
    const uint64_t hash_fit = fits(h.hash_table_offset, kHashEntryBytes);
    const uint64_t block_fit = fits(h.block_table_offset, kBlockEntryBytes);
    const uint32_t hash_loaded = uint32_t(std::min<uint64_t>(h.hash_table_size, hash_fit));
    const uint32_t block_loaded = uint32_t(std::min<uint64_t>(h.block_table_size, block_fit));
    if (hash_loaded < h.hash_table_size)
        clauses += va(" hash table of %u slots holds %u in the file;", h.hash_table_size, unsigned(hash_fit));
    if (block_loaded < h.block_table_size)
        clauses += va(" block table of %u entries cut to the %u in the file;", h.block_table_size,
                      unsigned(block_fit));
    // The precision leaves out the final semicolon; clauses is not empty here, so size() - 1
    // cannot wrap.
    if (!clauses.empty())
        Com_Error(0, "MPQ: %s: read as Vorthane reads it:%.*s\n", a->name, int(clauses.size() - 1),
                  clauses.c_str());
    // Must precede the shift that computes sector_size. The largest accepted shift, 15, gives 16
    // MiB sectors.
    if (h.sector_size_shift > MPQ_MAX_SECTOR_SHIFT) {
        Com_Error(0, "MPQ: unsupported wSectorSizeShift %u (max %u)\n", h.sector_size_shift,
                  MPQ_MAX_SECTOR_SHIFT);
        return false;
    }
    // A table declared empty is accepted, but one that claims entries and has none in the file
    // makes the archive unusable.
    if ((h.hash_table_size > 0 && hash_loaded == 0) || (h.block_table_size > 0 && block_loaded == 0)) {
        Com_Error(0, "MPQ: %s: hash table at 0x%x or block table at 0x%x starts past the end of the file\n",
                  a->name, h.hash_table_offset, h.block_table_offset);
        return false;
    }
    // The block count shrinks to what was loaded, while hash_table_size keeps the header's value:
    // the probe start is derived from the full slot count, so shrinking it would send lookups to
    // other slots. hash_entries holds the loaded number instead.
    h.block_table_size = block_loaded;
    a->sector_size = 512u << h.sector_size_shift;
    // The nothrow form turns a failed allocation into a null pointer, so it can be reported and
    // the open can fail normally.
    a->sector_buffer.reset(new (std::nothrow) uint8_t[a->sector_size]);
    a->stored_buffer.reset(new (std::nothrow) uint8_t[a->sector_size]);
    if (!a->sector_buffer || !a->stored_buffer) {
        Com_Error(0, "MPQ: failed to allocate %u-byte sector buffer\n", a->sector_size);
        return false;
    }

    // One scratch buffer serves both tables in turn, so it is sized for the larger.
    std::vector<uint8_t> table(uint64_t(std::max(hash_loaded, block_loaded)) * 16);
    // Cannot overflow: the entry count was limited by a file size below 4 GiB.
    const uint32_t hash_bytes = hash_loaded * kHashEntryBytes;
    if (Mpq_ReadRaw(a, uint64_t(p) + h.hash_table_offset, table.data(), hash_bytes) != hash_bytes)
        return false;
    // A table cut short still decrypts correctly, because each word depends only on the words
    // before it.
    Mpq_DecryptBlock(table.data(), hash_bytes, MPQ_HASH_TABLE_KEY);
    a->hash_table.resize(hash_loaded);
    for (uint32_t i = 0; i < hash_loaded; i++) {
        const uint8_t *e = &table[uint64_t(i) * kHashEntryBytes];
        a->hash_table[i] = {LoadLE32(e), LoadLE32(e + 4), LoadLE16(e + 8), e[10], e[11], LoadLE32(e + 12)};
    }
    a->hash_entries = hash_loaded;
    const uint32_t block_bytes = block_loaded * kBlockEntryBytes;
    if (Mpq_ReadRaw(a, uint64_t(p) + h.block_table_offset, table.data(), block_bytes) != block_bytes)
        return false;
    Mpq_DecryptBlock(table.data(), block_bytes, MPQ_BLOCK_TABLE_KEY);
    a->block_table.resize(block_loaded);
    for (uint32_t i = 0; i < block_loaded; i++) {
        const uint8_t *e = &table[uint64_t(i) * kBlockEntryBytes];
        a->block_table[i] = {LoadLE32(e), LoadLE32(e + 4), LoadLE32(e + 8), LoadLE32(e + 12)};
    }
    return true;
}

void CopyName(mpq_archive_t *a, const char *name) {
    snprintf(a->name, sizeof(a->name), "%s", name);
}

}  // namespace

// Ends the zlib state only if it was set up. The memory pointer is borrowed and is not freed here.
mpq_archive_t::~mpq_archive_t() {
    if (inflater_ready)
        inflateEnd(&inflater);
}

// Returns fewer bytes at the end of the data and 0 on failure, so callers compare the result with
// the length they asked for. With 100 bytes in memory, offset 90 and length 32 yield 10.
uint32_t Mpq_ReadRaw(mpq_archive_t *a, uint64_t offset, void *dst, uint32_t length) {
    if (length == 0)
        return 0;
    if (a->memory) {
        if (offset >= a->memory_size)
            return 0;
        const uint32_t n = uint32_t(std::min<uint64_t>(length, a->memory_size - offset));
        memcpy(dst, a->memory + offset, n);
        a->memory_pos = uint32_t(offset + n);
        return n;
    }
    // Seek and read are two steps on one shared position; another thread between them would make
    // the read return the wrong bytes.
    if (!a->file || fseeko(a->file.get(), off_t(offset), SEEK_SET) != 0)
        return 0;
    return uint32_t(fread(dst, 1, length, a->file.get()));
}

// Returns a pointer into path, not a copy. A path ending in a slash gives an empty string.
const char *BaseNamePtr(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (IsSlash(*p))
            base = p + 1;
    return base;
}

// Works in place. For "//ab/" the length drops from 5 to 4, lead becomes 2, and 3 bytes move to
// the front, the terminator included. The regions may overlap, hence memmove.
void TrimEdgeSlashes(char *path) {
    size_t len = strlen(path);
    while (len > 0 && IsSlash(path[len - 1]))
        path[--len] = 0;
    size_t lead = 0;
    while (lead < len && IsSlash(path[lead]))
        lead++;
    if (lead)
        memmove(path, path + lead, len - lead + 1);
}

// Stops after MPQ_MAX_KEY characters, counted before trimming, so the result and its terminator
// fit in out.
void CanonicalizeMpqKey(const char *name, char out[MPQ_MAX_KEY + 1]) {
    size_t n = 0;
    for (; name[n] && n < MPQ_MAX_KEY; n++)
        out[n] = FoldKeyChar(name[n]);
    out[n] = 0;
    TrimEdgeSlashes(out);
}

// The key must already be canonical, since cached keys are compared exactly.
uint32_t MpqPathCacheLookup(mpq_archive_t *a, const char *key) {
    if (!key[0])
        return MPQ_NOT_FOUND;
    if (a->path_cache_buckets) {
        for (auto *n = a->path_cache[PathCacheHash(key) & (a->path_cache_buckets - 1)].get(); n;
             n = n->next.get())
            if (n->key == key)
                return n->block_index;
    }
    uint32_t start = 0;
    const uint32_t block = HashTableLookup(a, key, &start);
    if (TraceLookups())
        Com_Error(0, "MPQ lookup: %s start=%u block=%d\n", key, start,
                  block == MPQ_NOT_FOUND ? -1 : int(block));
    // Misses are not cached, so asking for absent names does not grow the cache, but each such
    // request probes the table again.
    if (block != MPQ_NOT_FOUND)
        PathCacheAdd(a, key, block);
    return block;
}

uint32_t Mpq_LookupBlock(mpq_archive_t *archive, const char *name) {
    if (!archive || !name)
        return MPQ_NOT_FOUND;
    rlock_guard guard(archive->lock);
    char key[MPQ_MAX_KEY + 1];
    CanonicalizeMpqKey(name, key);
    return MpqPathCacheLookup(archive, key);
}

// The two unnamed arguments are ignored. Name and file size must be set before LoadArchive, which
// uses them in its messages and bounds checks. On failure the unique_ptr closes the file and frees
// whatever was loaded.
bool SFileOpenArchive(const char *path, uint32_t, uint32_t, mpq_archive_t **out) {
    if (!path || !out)
        return false;
    *out = nullptr;
    auto a = std::make_unique<mpq_archive_t>();
    a->file.reset(fopen(path, "rb"));
    if (!a->file)
        return false;
    CopyName(a.get(), path);
    a->file_size = DiskFileSize(a->file.get());
    if (a->file_size >= MPQ_MAX_ARCHIVE_BYTES) {
        Com_Error(0, "MPQ: %s: archives of 4 GiB or more are not supported (%llu bytes)\n", a->name,
                  static_cast<unsigned long long>(a->file_size));
        return false;
    }
    if (!LoadArchive(a.get()))
        return false;
    *out = a.release();
    return true;
}

// The buffer is not copied and must outlive the archive.
bool SFileOpenArchiveFromMemory(const void *buffer, uint32_t size, uint32_t, mpq_archive_t **out) {
    if (!buffer || size == 0 || !out)
        return false;
    *out = nullptr;
    auto a = std::make_unique<mpq_archive_t>();
    a->memory = static_cast<const uint8_t *>(buffer);
    a->memory_size = size;
    a->file_size = size;
    CopyName(a.get(), "<memory>");
    if (!LoadArchive(a.get()))
        return false;
    *out = a.release();
    return true;
}

const char *Mpq_NextNestedSplit(const char *from) {
    static constexpr const char *kExtensions[] = {".mpq", ".vrm", ".vrx"};
    for (const char *dot = strchr(from, '.'); dot; dot = strchr(dot + 1, '.'))
        for (const char *ext : kExtensions)
            if (strncasecmp(dot, ext, 4) == 0 && IsSlash(dot[4]))
                return dot;
    return nullptr;
}

// Tries the splits from left to right until one works. "a.mpq/b/c.txt" has its dot at 1, giving
// the prefix "a.mpq" and the rest "b/c.txt". The rest is looked up directly in the inner archive,
// so one level of nesting is resolved.
bool SFileOpenNestedFile(mpq_archive_t *archive, const char *name, mpq_file_t **out) {
    for (const char *dot = Mpq_NextNestedSplit(name); dot; dot = Mpq_NextNestedSplit(dot + 1)) {
        const size_t prefix_len = size_t(dot - name) + 4;
        // A longer prefix would be cut when made canonical and could then match a different
        // member.
        if (prefix_len > MPQ_MAX_KEY)
            continue;
        const char *rest = dot + 5;
        while (IsSlash(*rest))
            rest++;
        if (!*rest)
            continue;
        std::string prefix(name, prefix_len);
        mpq_file_t *outer = nullptr;
        if (!OpenMemberDirect(archive, prefix.c_str(), &outer))
            continue;
        const uint32_t size = outer->file_size;
        uint8_t *buffer = nullptr;
        bool whole = false;
        if (size > MPQ_NESTED_ARCHIVE_MAX)
            Com_Error(0, "MPQ: %s holds %u bytes, more than the %u bytes an archive inside an archive may take\n",
                      prefix.c_str(), size, MPQ_NESTED_ARCHIVE_MAX);
        else if (size > 0)
            whole = Mpq_ReadWhole(outer, &buffer) == size;
        // The outer member can go now, because the inner archive reads from the buffer alone.
        SFileCloseFile(outer);
        mpq_archive_t *inner = nullptr;
        mpq_file_t *member = nullptr;
        if (whole && SFileOpenArchiveFromMemory(buffer, size, 0, &inner) && OpenMemberDirect(inner, rest, &member)) {
            // From here the member owns both, and SFileCloseFile releases them with it.
            member->owned_archive = inner;
            member->owned_buffer = buffer;
            *out = member;
            return true;
        }
        // The inner archive may have opened although the member was missing. It is closed before
        // its buffer is freed, since it points into it.
        if (inner)
            SFileCloseArchive(inner);
        free(buffer);
    }
    return false;
}

// Refuses nonzero scopes and archives open for writing. The direct lookup comes first, so a member
// whose stored name itself contains an archive extension and slash wins over a nested path.
bool SFileOpenFileEx(mpq_archive_t *archive, const char *name, uint32_t scope, mpq_file_t **out) {
    if (!archive || !name || !out || scope != 0 || archive->writer)
        return false;
    *out = nullptr;
    rlock_guard guard(archive->lock);
    return OpenMemberDirect(archive, name, out) || SFileOpenNestedFile(archive, name, out);
}

bool SFileOpenFileFromArchiveMemory(uint8_t *buffer, uint32_t size, const char *name, uint32_t scope,
                                    mpq_file_t **out) {
    if (!buffer || size == 0 || !name || !*name || scope != 0 || !out)
        return false;
    *out = nullptr;
    mpq_archive_t *archive = nullptr;
    if (!SFileOpenArchiveFromMemory(buffer, size, 0, &archive))
        return false;
    mpq_file_t *member = nullptr;
    bool ok;
    {
        // The guard sits in its own block so that the lock is released before SFileCloseArchive
        // destroys the archive that contains it.
        rlock_guard guard(archive->lock);
        ok = OpenMemberDirect(archive, name, &member);
    }
    if (!ok) {
        // Closing the archive leaves the buffer alone, so after a failure the caller still has to
        // free it.
        SFileCloseArchive(archive);
        return false;
    }
    member->owned_archive = archive;
    member->owned_buffer = buffer;
    *out = member;
    return true;
}

// Null counts as success. The owned pointers are copied out before the delete, then released in
// order of dependence: member, archive, buffer.
bool SFileCloseFile(mpq_file_t *file) {
    if (!file)
        return true;
    mpq_archive_t *inner = file->owned_archive;
    uint8_t *buffer = file->owned_buffer;
    delete file;
    if (inner)
        SFileCloseArchive(inner);
    free(buffer);
    return true;
}

// Null is a failure here, unlike in SFileCloseFile. A written archive is finished first; the
// handle is gone afterwards even when that fails and false is returned.
bool SFileCloseArchive(mpq_archive_t *archive) {
    if (!archive)
        return false;
    bool ok = true;
    if (archive->writer)
        ok = Mpq_WriterFinish(archive);
    delete archive;
    return ok;
}
