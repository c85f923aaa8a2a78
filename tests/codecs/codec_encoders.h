// Test-side encoders for the sector compressions the engine only decodes:
// PKWare DCL implode, the MPQ adaptive Huffman coding (type 7) and MPQ IMA ADPCM.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// DCL stream with plain (coded = false) or Huffman-coded literals and a 2^dictBits * 64
// byte dictionary (dictBits 4..6); greedy matching, ends with the end code.
std::vector<uint8_t> DclImplode(std::span<const uint8_t> data, bool coded, int dictBits);

// Huffman type-7 stream (coding type byte first) ending in the end symbol. With
// alwaysLiteral every byte is sent as a literal, even one the tree already holds.
std::vector<uint8_t> HuffmanEncode(std::span<const uint8_t> data, bool alwaysLiteral = false);

// ADPCM stream of interleaved 16-bit samples; `decoded` is the 16-bit little-endian PCM a
// decoder must produce from `bytes` (the coding is lossy, so it differs from the input).
struct AdpcmStream {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> decoded;
};
AdpcmStream AdpcmEncode(std::span<const int16_t> samples, int channels, int shift);
