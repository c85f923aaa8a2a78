// IMA ADPCM decoding of MPQ sectors (compression masks 0x40 mono and 0x80 stereo).
// Pure functions over byte spans; the sector reader picks the fallback when one fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>

inline constexpr int MPQ_ADPCM_MAX_CHANNELS = 2;
inline constexpr int MPQ_ADPCM_FIRST_STEP_INDEX = 44;
inline constexpr int MPQ_ADPCM_MAX_STEP_INDEX = 88;

extern const std::array<int32_t, 89> mpq_adpcm_step;
extern const std::array<int8_t, 32> mpq_adpcm_next;

// Input bytes a stream of c channels needs at least: ignored byte, shift, first samples.
constexpr uint32_t Mpq_AdpcmMinInput(int channels) { return 2u + 2u * static_cast<uint32_t>(channels); }
// Output room below which the sector is taken as stored instead of decoded.
constexpr uint32_t Mpq_AdpcmMinOutput(int channels) { return 2u * static_cast<uint32_t>(channels); }

// Decodes `in` (the bytes after the mask byte) into `out` of the expected length as 16-bit
// little-endian samples. Fails on input shorter than Mpq_AdpcmMinInput or when nothing was
// written; the caller handles an expected length below Mpq_AdpcmMinOutput.
bool Mpq_DecompressAdpcm(std::span<const uint8_t> in, int channels, std::span<uint8_t> out, uint32_t *outLength);
