// Reading MPQ members: plain, encrypted, single-unit and sector-split, plus the utilities.
// Every compressed sector tries zlib first; Mpq_DecompressMask is where any other mask is
// sent to its decoder. A failed sector falls back to its stored bytes, never past them.
#include "common/mpq_read.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "common/common.h"
#include "common/mpq_adpcm.h"
#include "common/mpq_crypt.h"
#include "common/mpq_huffman.h"
#include "modules/quade/blast.h"

namespace {

// The cast makes the sum 64-bit, so a member lying beyond 4 GiB does not wrap to a low offset.
uint64_t DataStart(const mpq_file_t *f) {
    return uint64_t(f->archive->archive_offset) + f->archive->block_table[f->block_index].offset;
}

// Negative window bits select bare deflate data, without zlib header or checksum. It uses a stream
// of its own because it stands in when the archive's shared inflater cannot be set up.
bool RawInflate(const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t expected, uint32_t *out_len) {
    z_stream s = {};
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK)
        return false;
    s.next_in = const_cast<Bytef *>(in);
    s.avail_in = in_len;
    s.next_out = out;
    s.avail_out = expected;
    const int r = inflate(&s, Z_FINISH);
    *out_len = uint32_t(s.total_out);
    inflateEnd(&s);
    return r == Z_STREAM_END;
}

// Plain member bytes that are encrypted: units of the sector size, each decrypted with the
// key plus its number. A single unit (the whole member, key plus 0) is read and decrypted
// once and kept in the handle, as an unpacked single unit is, so reading it in small pieces
// stays linear in its size.
bool ReadEncryptedPlain(mpq_file_t *f, uint8_t *dst, uint32_t want, uint32_t *read) {
    mpq_archive_t *a = f->archive;
    if (f->flags & MPQ_FILE_SINGLE_UNIT) {
        // cached_sector holds a sector number plus one, so 1 means that unit 0, here the whole
        // member, is in the cache. It is set last: a failed read leaves it unset and the next call
        // tries again.
        if (f->cached_sector != 1) {
            try {
                f->cached.resize(f->file_size);
            } catch (const std::bad_alloc &) {
                return false;  // a unit this process cannot hold
            }
            if (Mpq_ReadRaw(a, DataStart(f), f->cached.data(), f->file_size) != f->file_size)
                return false;
            Mpq_DecryptBlock(f->cached.data(), f->file_size, uint32_t(f->key));
            f->cached_length = f->file_size;
            f->cached_sector = 1;
        }
        // SFileReadFile has checked that position is below file_size, which equals cached_length
        // here, so the subtraction cannot wrap.
        const uint32_t take = std::min(want, f->cached_length - f->position);
        memcpy(dst, f->cached.data() + f->position, take);
        f->position += take;
        *read = take;
        return take == want;
    }
    const uint32_t unit = a->sector_size;
    uint8_t *buf = a->stored_buffer.get();
    uint32_t delivered = 0;
    // A unit is decrypted from its first byte even when the read starts inside it. With units of
    // 4096, position 5000 and want 4000, the first round takes unit 1 from offset 904 and delivers
    // 3192 bytes; the second takes 808 from the start of unit 2.
    while (delivered < want) {
        const uint32_t pos = f->position + delivered;
        const uint32_t n = pos / unit;
        const uint32_t off = pos % unit;
        const uint64_t unit_start = uint64_t(n) * unit;
        // The last unit may be short, and it must be read and decrypted at its true length.
        const uint32_t len = uint32_t(std::min<uint64_t>(unit, f->file_size - unit_start));
        if (Mpq_ReadRaw(a, DataStart(f) + unit_start, buf, len) != len)
            break;
        Mpq_DecryptBlock(buf, len, uint32_t(f->key) + n);
        const uint32_t take = std::min(want - delivered, len - off);
        memcpy(dst + delivered, buf + off, take);
        delivered += take;
    }
    // Bytes delivered before a short read still count: the position moves past them and *read
    // reports them, though the result is false.
    f->position += delivered;
    *read = delivered;
    return delivered == want;
}

// Unpacks the whole member on the first read and serves later reads from the handle's cache. Only
// the zlib path is tried here; Mpq_DecompressMask is not called.
bool ReadSingleUnit(mpq_file_t *f, uint8_t *dst, uint32_t want, uint32_t *read) {
    mpq_archive_t *a = f->archive;
    if (f->cached_sector != 1) {
        std::vector<uint8_t> stored;
        try {
            stored.resize(f->stored_size);
            f->cached.resize(f->file_size);
        } catch (const std::bad_alloc &) {
            return false;  // a claimed size this process cannot hold
        }
        if (Mpq_ReadRaw(a, DataStart(f), stored.data(), f->stored_size) != f->stored_size)
            return false;
        uint32_t len = 0;
        // The bytes are tried as they stand before any decryption, even when the member is flagged
        // as encrypted. Decryption works in place, so after it the stored-bytes fallback copies
        // the decrypted form.
        bool ok = Mpq_InflateSector(a, stored.data(), f->stored_size, f->cached.data(), f->file_size, &len);
        if (!ok && (f->flags & MPQ_FILE_ENCRYPTED)) {
            Mpq_DecryptBlock(stored.data(), stored.size(), uint32_t(f->key));
            ok = Mpq_InflateSector(a, stored.data(), f->stored_size, f->cached.data(), f->file_size, &len);
        }
        if (!ok) {
            // The fallback needs enough stored bytes to fill the member: 100 stored for a size of
            // 100 are copied, 60 for 100 fail.
            if (f->stored_size < f->file_size)
                return false;
            memcpy(f->cached.data(), stored.data(), f->file_size);
            len = f->file_size;
        }
        f->cached_length = len;
        f->cached_sector = 1;
    }
    // The stream may have ended before file_size, so a position valid for the member can still lie
    // beyond the unpacked bytes. Without this test the subtraction below would wrap.
    if (f->position >= f->cached_length)
        return false;
    const uint32_t take = std::min(want, f->cached_length - f->position);
    memcpy(dst, f->cached.data() + f->position, take);
    f->position += take;
    *read = take;
    return take > 0;
}

// Unpacks sector s into the member's cached sector; false stops the read.
bool LoadSector(mpq_file_t *f, uint32_t s) {
    mpq_archive_t *a = f->archive;
    // Entry s + 1 marks where sector s ends, so the table needs one entry more than there are
    // sectors. The offsets count from the start of the member's data.
    const uint32_t start = f->sector_offsets[s];
    const uint32_t end = f->sector_offsets[s + 1];
    if (end < start)
        return false;
    const uint32_t stored_len = end - start;
    const uint32_t tail = f->file_size % a->sector_size;
    // Only the last sector can be short. A 10000-byte member with 4096-byte sectors has three, and
    // the last unpacks to 1808; a size that divides evenly leaves no tail and the last sector is
    // full.
    const uint32_t expected = (s + 1 == f->sector_count && tail) ? tail : a->sector_size;
    // Bounds the read into the archive's shared stored_buffer.
    if (stored_len > a->sector_size)
        return false;
    uint8_t *stored = a->stored_buffer.get();
    if (Mpq_ReadRaw(a, DataStart(f) + start, stored, stored_len) != stored_len)
        return false;
    if (f->flags & MPQ_FILE_ENCRYPTED)
        Mpq_DecryptBlock(stored, stored_len, uint32_t(f->key) + s);
    uint8_t *out = a->sector_buffer.get();
    uint32_t len = 0;
    // A sector as long as its unpacked form was stored without compression. This is tested first
    // so that its first data byte is not taken for a compression mask.
    if (stored_len == expected) {
        memcpy(out, stored, expected);
        len = expected;
    } else if (stored_len > 0 && (Mpq_InflateSector(a, stored, stored_len, out, expected, &len) ||
                                  Mpq_DecompressMask(a, stored[0], stored, stored_len, out, expected, &len))) {
    } else {
        // Reached when no decoder accepted the sector or it holds no bytes. A full-size sector
        // always fails here, since its stored length can only be smaller; just a short last sector
        // with more stored bytes than expected gets copied.
        if (stored_len < expected)
            return false;
        memcpy(out, stored, expected);
        len = expected;
    }
    if (f->cached.size() < a->sector_size)
        f->cached.resize(a->sector_size);
    // Unpacking went through the archive's sector_buffer, so a failure above leaves the handle's
    // earlier cached sector and its number intact and matching.
    memcpy(f->cached.data(), out, len);
    f->cached_length = len;
    f->cached_sector = s + 1;
    return true;
}

// Copies from one cached sector after another; small reads in a row unpack each sector once. A bad
// sector ends the read with what came before it, and the result is true if any byte arrived, so
// callers must look at *read.
bool ReadSectors(mpq_file_t *f, uint8_t *dst, uint32_t want, uint32_t *read) {
    const uint32_t ss = f->archive->sector_size;
    uint32_t sector = f->position / ss;
    uint32_t off = f->position % ss;
    uint32_t delivered = 0;
    while (delivered < want && sector < f->sector_count) {
        if (f->cached_sector != sector + 1 && !LoadSector(f, sector))
            break;
        if (off >= f->cached_length)
            break;
        const uint32_t take = std::min(want - delivered, f->cached_length - off);
        memcpy(dst + delivered, f->cached.data() + off, take);
        delivered += take;
        sector++;
        // Only the first sector is entered part way; the following ones are taken from their
        // start.
        off = 0;
    }
    f->position += delivered;
    *read = delivered;
    return delivered > 0;
}

}  // namespace

bool Mpq_InflateSector(mpq_archive_t *a, const uint8_t *in, uint32_t in_len, uint8_t *out, uint32_t expected,
                       uint32_t *out_len) {
    *out_len = 0;
    const uint8_t *src = in;
    uint32_t len = in_len;
    // A zlib stream cannot begin with this value, because the low four bits of its first byte must
    // be 8. Dropping the byte is therefore unambiguous, and data without a mask byte goes through
    // unchanged.
    if (len > 1 && src[0] == MPQ_COMPRESSION_ZLIB) {
        src++;
        len--;
    }
    // The inflater is set up once per archive and reset for each sector, which saves allocating
    // its state every time. As it is shared, callers must hold the archive lock.
    if (!a->inflater_ready) {
        a->inflater = {};
        if (inflateInit(&a->inflater) != Z_OK)
            return RawInflate(in, in_len, out, expected, out_len);
        a->inflater_ready = true;
    } else if (inflateReset(&a->inflater) != Z_OK) {
        return false;
    }
    z_stream &s = a->inflater;
    s.next_in = const_cast<Bytef *>(src);
    s.avail_in = len;
    s.next_out = out;
    s.avail_out = expected;
    const int r = inflate(&s, Z_FINISH);
    *out_len = uint32_t(s.total_out);
    // Only a stream that ends within the expected room succeeds. On failure out may already hold
    // some bytes and *out_len their count, so neither may be used.
    return r == Z_STREAM_END;
}

namespace {

// State for the blast output callback. length stays at or below expected, which keeps the room
// calculation in Mpq_BlastOutput from wrapping.
struct mpq_blast_sink_t {
    uint8_t *out;
    uint32_t expected;
    uint32_t length;
};

// A DCL stream that would unpack past the sector's expected length is stopped, not cut.
int Mpq_BlastOutput(void *how, unsigned char *buf, unsigned len) {
    auto *sink = static_cast<mpq_blast_sink_t *>(how);
    // A nonzero result makes blast give up. With 4096 expected and 4000 written, 96 bytes of room
    // are left, so a piece of 200 ends the decoding.
    if (len > sink->expected - sink->length)
        return 1;
    memcpy(sink->out + sink->length, buf, len);
    sink->length += len;
    return 0;
}

// The whole input is handed to blast at the start, so a request for more means that the stream is
// cut short; 0 reports the end of input.
unsigned Mpq_BlastNoInput(void *, unsigned char **) { return 0; }

// ADPCM over the bytes after the mask; too little room takes the stored sector as it stands.
bool Mpq_AdpcmSector(const uint8_t *in, uint32_t in_len, int channels, uint8_t *out, uint32_t expected,
                     uint32_t *out_len) {
    // The first test must come first, or in_len - 1 would wrap for an empty sector.
    if (in_len < 1 || in_len - 1 < Mpq_AdpcmMinInput(channels))
        return false;
    if (expected < Mpq_AdpcmMinOutput(channels)) {
        memcpy(out, in, expected);
        *out_len = expected;
        return true;
    }
    return Mpq_DecompressAdpcm({in + 1, in_len - 1}, channels, {out, expected}, out_len);
}

// Works in two stages: Huffman decoding into a temporary buffer, then ADPCM from there into out.
// The temporary buffer has the sector's expected size, which caps the first stage; only the bytes
// it really produced go to the second.
bool Mpq_HuffmanAdpcmSector(const uint8_t *in, uint32_t in_len, int channels, uint8_t *out, uint32_t expected,
                            uint32_t *out_len) {
    std::vector<uint8_t> unpacked(expected);
    uint32_t unpacked_len = 0;
    if (in_len < 1 || !Mpq_DecompressHuffman({in + 1, in_len - 1}, unpacked, &unpacked_len))
        return false;
    // Unlike Mpq_AdpcmSector, too little output room is a failure here, with no copy of the stored
    // bytes.
    if (unpacked_len < Mpq_AdpcmMinInput(channels) || expected < Mpq_AdpcmMinOutput(channels))
        return false;
    return Mpq_DecompressAdpcm({unpacked.data(), unpacked_len}, channels, {out, expected}, out_len);
}

}  // namespace

bool Mpq_DecompressMask(mpq_archive_t *a, uint8_t mask, const uint8_t *in, uint32_t in_len, uint8_t *out,
                        uint32_t expected, uint32_t *out_len) {
    switch (mask) {
    case MPQ_COMPRESSION_ZLIB: {
        // uncompress takes the room in dest and gives back the length produced. It runs on its own
        // stream, independent of the archive's shared inflater.
        uLongf dest = expected;
        if (in_len < 1 || uncompress(out, &dest, in + 1, in_len - 1) != Z_OK)
            return false;
        *out_len = uint32_t(dest);
        return true;
    }
    case MPQ_COMPRESSION_PKWARE: {
        if (in_len < 1)
            return false;
        mpq_blast_sink_t sink{out, expected, 0};
        unsigned left = in_len - 1;
        auto *next = const_cast<unsigned char *>(in + 1);  // blast only reads its input
        if (blast(Mpq_BlastNoInput, nullptr, Mpq_BlastOutput, &sink, &left, &next) != 0)
            return false;
        *out_len = sink.length;
        return true;
    }
    case MPQ_COMPRESSION_ADPCM_MONO:
        return Mpq_AdpcmSector(in, in_len, 1, out, expected, out_len);
    case MPQ_COMPRESSION_ADPCM_STEREO:
        return Mpq_AdpcmSector(in, in_len, 2, out, expected, out_len);
    case MPQ_COMPRESSION_HUFFMAN_MONO:
        return Mpq_HuffmanAdpcmSector(in, in_len, 1, out, expected, out_len);
    case MPQ_COMPRESSION_HUFFMAN_STEREO:
        return Mpq_HuffmanAdpcmSector(in, in_len, 2, out, expected, out_len);
    default:
        Com_Error(0, "MPQ: unsupported sector compression mask 0x%02x\n", mask);
        return false;
    }
}

// Cuts the request to what is left of the member and picks the reader from its flags. The result
// does not mean the same on every path: encrypted plain members give true only when all wanted
// bytes arrived, the others when any did. The count in *read is valid in both cases.
bool SFileReadFile(mpq_file_t *f, void *dst, uint32_t count, uint32_t *read) {
    uint32_t scratch = 0;
    uint32_t *got = read ? read : &scratch;
    *got = 0;
    if (!f || !dst || count == 0)
        return false;
    rlock_guard guard(f->archive->lock);
    // Reading at the end is a success with 0 bytes, so a loop has to stop on the count and not on
    // the result.
    if (f->position >= f->file_size)
        return true;
    // The helpers rely on this limit: position plus want never passes file_size.
    const uint32_t want = std::min(count, f->file_size - f->position);
    uint8_t *out = static_cast<uint8_t *>(dst);
    if (!(f->flags & MPQ_FILE_COMPRESSED)) {
        if (f->flags & MPQ_FILE_ENCRYPTED)
            return ReadEncryptedPlain(f, out, want, got);
        const uint32_t n = Mpq_ReadRaw(f->archive, DataStart(f) + f->position, out, want);
        f->position += n;
        *got = n;
        return n > 0;
    }
    if (f->flags & MPQ_FILE_SINGLE_UNIT)
        return ReadSingleUnit(f, out, want, got);
    return ReadSectors(f, out, want, got);
}

// Sizes are 32-bit, so the high half is always 0. A null handle gives 0, the same as an empty
// member.
uint32_t SFileGetFileSize(mpq_file_t *f, uint32_t *high) {
    if (high)
        *high = 0;
    return f ? f->file_size : 0;
}

uint32_t SFileSetFilePointer(mpq_file_t *f, int32_t offset, int32_t *, uint32_t method) {
    if (!f)
        return 0xFFFFFFFF;
    rlock_guard guard(f->archive->lock);
    uint32_t base;
    switch (method) {
    case 0: base = 0; break;
    case 1: base = f->position; break;
    case 2: base = f->file_size; break;
    default: return 0xFFFFFFFF;
    }
    // From position 100 an offset of -30 adds 0xFFFFFFE2 and wraps to 70. An offset of -200 wraps
    // to 0xFFFFFF9C, which the size test then refuses. The end itself is a valid target, and a
    // refused seek leaves the position alone.
    const uint32_t target = base + uint32_t(offset);  // a wrapped negative offset moves back
    if (target > f->file_size)
        return 0xFFFFFFFF;
    f->position = target;
    return target;
}

bool SFileExtractFile(mpq_archive_t *archive, const char *name, const char *disk_path) {
    if (!archive || !name || !disk_path)
        return false;
    mpq_file_t *f = nullptr;
    if (!SFileOpenFileEx(archive, name, 0, &f))
        return false;
    // Opened after the member was found, so a missing member neither creates nor empties a file on
    // disk.
    FILE *out = fopen(disk_path, "wb");
    if (!out) {
        SFileCloseFile(f);
        return false;
    }
    std::vector<uint8_t> chunk(MPQ_EXTRACT_CHUNK);
    bool ok = true;
    while (f->position < f->file_size) {
        const uint32_t n = std::min(MPQ_EXTRACT_CHUNK, f->file_size - f->position);
        uint32_t got = 0;
        SFileReadFile(f, chunk.data(), n, &got);
        // The count decides, not the read's result. Stopping on 0 also keeps the loop from running
        // forever when no more bytes can be read. What was written up to then stays on disk.
        if (got == 0 || fwrite(chunk.data(), 1, got, out) != got) {
            ok = false;
            break;
        }
    }
    // Buffered bytes may be written only now, so a failing close counts as a failed extraction.
    if (fclose(out) != 0)
        ok = false;
    SFileCloseFile(f);
    return ok;
}

// Measures from the current position and puts it back afterwards. The result counts the closing
// NUL: "abc" gives 4, and a handle at its end gives 1.
uint32_t SFileReadStringLength(mpq_file_t *f) {
    if (!f)
        return 0;
    // SFileReadFile takes this lock again, so it has to be recursive. Holding it throughout keeps
    // other readers from seeing the moved position.
    rlock_guard guard(f->archive->lock);
    const uint32_t saved = f->position;
    uint64_t length = 0;
    char piece[MPQ_STRING_CHUNK];
    for (;;) {
        uint32_t got = 0;
        SFileReadFile(f, piece, sizeof(piece), &got);
        if (got == 0)
            break;  // the end, or bytes that cannot be read: the string stops there
        const void *nul = memchr(piece, 0, got);
        if (nul) {
            length += uint32_t(static_cast<const char *>(nul) - piece);
            break;
        }
        length += got;
    }
    f->position = saved;
    // The 64-bit sum is capped, so adding the NUL to a huge length cannot wrap to 0.
    return uint32_t(std::min<uint64_t>(length + 1, 0xFFFFFFFF));
}

uint32_t SFileReadString(mpq_file_t *f, char **out) {
    if (out)
        *out = nullptr;
    if (!f || !out)
        return 0;
    rlock_guard guard(f->archive->lock);
    // Measuring and reading happen under one lock, so the position cannot move between them.
    const uint32_t length = SFileReadStringLength(f);
    char *buf = static_cast<char *>(calloc(size_t(length) + 1, 1));
    if (!buf)
        return 0;
    uint32_t got = 0;
    // The request includes the NUL, so the position ends up just after it, ready for the next
    // string. If the member ends without one, fewer bytes arrive and the zero-filled buffer closes
    // the string.
    SFileReadFile(f, buf, length, &got);
    buf[length] = 0;
    *out = buf;
    // Gives the length without the NUL. An empty string gives 0 as a failure does, but with *out
    // set.
    return length ? length - 1 : 0;
}

uint32_t Mpq_ReadWhole(mpq_file_t *file, uint8_t **out) {
    constexpr uint32_t kStep = 1u << 20;
    *out = nullptr;
    const uint32_t n = file->file_size;
    uint8_t *buf = nullptr;
    uint32_t got = 0;
    while (got < n) {
        const uint32_t want = std::min(kStep, n - got);
        // The extra byte is room for the final NUL. The result goes to a separate pointer because
        // a failed realloc leaves the old block alive, to be freed below.
        auto *grown = static_cast<uint8_t *>(realloc(buf, size_t(got) + want + 1));
        if (!grown)
            break;
        buf = grown;
        uint32_t piece = 0;
        SFileReadFile(file, buf + got, want, &piece);
        got += piece;
        if (piece < want)
            break;
    }
    // n is the member's full size, so a read begun past its start cannot reach it and leaves *out
    // null. An empty member allocates nothing and also gives null, with 0 returned.
    if (got != n || !buf) {
        free(buf);
        return got;
    }
    buf[n] = 0;
    *out = buf;
    return got;
}
