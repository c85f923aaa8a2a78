// The version resource of a game executable, read from the file's bytes.
// The block is {u16 length, u16 value length, u16 type, key "VS_VERSION_INFO" in UTF-16LE,
// padding to 4, VS_FIXEDFILEINFO}; the text may also occur elsewhere in the file, so every
// match is checked for the block's shape and the fixed info's signature before it is used.
#include "platform/pe_version.h"

#include <string_view>

namespace {

constexpr std::string_view kVersionKey = "VS_VERSION_INFO";
constexpr size_t kKeyOffset = 6;                        // key after the three header words
constexpr size_t kKeyBytes = 2 * 15 + 2;                // UTF-16 key and its NUL
constexpr size_t kFixedInfoSize = 52;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoVersion = 0x00010000;

uint16_t U16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

uint32_t U32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(U16(b, at)) | uint32_t(U16(b, at + 2)) << 16;
}

bool KeyAt(std::span<const uint8_t> b, size_t i) {
    for (size_t k = 0; k < kVersionKey.size(); ++k)
        if (b[i + 2 * k] != uint8_t(kVersionKey[k]) || b[i + 2 * k + 1] != 0) return false;
    return true;
}

}  // namespace

bool PE_ReadVersion(std::span<const uint8_t> bytes, pe_version_t *out) {
    const size_t size = bytes.size();
    for (size_t i = kKeyOffset; i + kKeyBytes <= size; ++i) {
        if (!KeyAt(bytes, i)) continue;
        if (U16(bytes, i + 30) != 0) continue;
        const size_t block = i - kKeyOffset;
        if (block % 4 != 0) continue;
        if (U16(bytes, block + 4) != 0) continue;             // binary value
        if (U16(bytes, block + 2) < kFixedInfoSize) continue;
        const size_t length = U16(bytes, block);
        if (block + length > size) continue;
        const size_t value = (i + kKeyBytes + 3) & ~size_t(3);
        if (value + kFixedInfoSize > block + length) continue;
        if (U32(bytes, value) != kFixedInfoSignature || U32(bytes, value + 4) != kFixedInfoVersion)
            continue;
        const uint32_t file_ms = U32(bytes, value + 8), file_ls = U32(bytes, value + 12);
        const uint32_t prod_ms = U32(bytes, value + 16), prod_ls = U32(bytes, value + 20);
        *out = {{uint16_t(file_ms >> 16), uint16_t(file_ms), uint16_t(file_ls >> 16),
                 uint16_t(file_ls)},
                {uint16_t(prod_ms >> 16), uint16_t(prod_ms), uint16_t(prod_ls >> 16),
                 uint16_t(prod_ls)}};
        return true;
    }
    return false;
}
