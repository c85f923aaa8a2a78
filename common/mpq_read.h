// Reading MPQ members: plain, encrypted, single-unit and sector-split, with the sector
// decompressors dispatched by compression mask; plus size, seek, extract and string reads.
#pragma once

#include <cstdint>

#include "common/mpq_archive.h"

inline constexpr uint32_t MPQ_EXTRACT_CHUNK = 65536;
inline constexpr uint32_t MPQ_STRING_CHUNK = 512;

enum : uint8_t {
    MPQ_COMPRESSION_ZLIB = 0x02,
    MPQ_COMPRESSION_PKWARE = 0x08,
    MPQ_COMPRESSION_ADPCM_MONO = 0x40,
    MPQ_COMPRESSION_ADPCM_STEREO = 0x80,
    MPQ_COMPRESSION_HUFFMAN_MONO = 0x41,
    MPQ_COMPRESSION_HUFFMAN_STEREO = 0x81,
};

bool SFileReadFile(mpq_file_t *file, void *dst, uint32_t count, uint32_t *read);
uint32_t SFileGetFileSize(mpq_file_t *file, uint32_t *high);
uint32_t SFileSetFilePointer(mpq_file_t *file, int32_t offset, int32_t *high, uint32_t method);
bool SFileExtractFile(mpq_archive_t *archive, const char *name, const char *disk_path);
uint32_t SFileReadStringLength(mpq_file_t *file);
// *out is malloc'd (zero-filled, NUL-terminated); the caller frees it.
uint32_t SFileReadString(mpq_file_t *file, char **out);

// Reads a member whole from its position into a buffer that grows with the bytes that really
// arrive, so a size the archive cannot back costs nothing. Gives the bytes read; *out gets a
// malloc'd buffer (one NUL byte after the data) only when every claimed byte arrived.
uint32_t Mpq_ReadWhole(mpq_file_t *file, uint8_t **out);

// Reads from the member's position to its end into out (a byte string or vector), in pieces,
// so out grows only with the bytes that really arrive. Gives the bytes read.
template <class Buffer>
uint32_t Mpq_ReadInPieces(mpq_file_t *file, Buffer *out) {
    constexpr uint32_t kPiece = 65536;
    const uint32_t size = SFileGetFileSize(file, nullptr);
    uint32_t have = 0;
    while (have < size) {
        const uint32_t piece = size - have < kPiece ? size - have : kPiece;
        out->resize(size_t{have} + piece);
        uint32_t got = 0;
        if (!SFileReadFile(file, reinterpret_cast<uint8_t *>(out->data()) + have, piece, &got) || got == 0)
            break;
        have += got;
    }
    out->resize(have);
    return have;
}

// The zlib path every compressed sector and single unit tries first. `out` has room for
// `expected` bytes; *out_len is what inflate produced.
bool Mpq_InflateSector(mpq_archive_t *archive, const uint8_t *in, uint32_t in_len, uint8_t *out,
                       uint32_t expected, uint32_t *out_len);

// The one place a sector's compression mask picks its decoder, after zlib has failed.
// `in` holds the stored sector with its mask byte first. False when the decoder fails or the
// mask is unsupported (which prints its line).
bool Mpq_DecompressMask(mpq_archive_t *archive, uint8_t mask, const uint8_t *in, uint32_t in_len,
                        uint8_t *out, uint32_t expected, uint32_t *out_len);
