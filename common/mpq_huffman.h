// The MPQ format's adaptive Huffman decoding (masks 0x41 and 0x81, ahead of ADPCM).
// Pure function over byte spans; only coding type 7 is decoded.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr uint8_t MPQ_HUFF_CODING_TYPE = 7;
inline constexpr int MPQ_HUFF_MAX_NODES = 515;  // 258 leaves and their 257 parents
inline constexpr int MPQ_HUFF_SYMBOL_END = 256;
inline constexpr int MPQ_HUFF_SYMBOL_LITERAL = 257;

extern const std::array<uint8_t, 256> mpq_huff_profile7;

// Decodes `in` (the bytes after the mask byte) into `out`, at most out.size() bytes.
// Fails on another coding type, input that ends inside a code, or a stream that would
// need more nodes than the pool holds.
bool Mpq_DecompressHuffman(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t *outLength);
