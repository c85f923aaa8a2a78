// The strong signature of a map archive: SHA-1 of the signed range and the file's name,
// checked against an RSA signature appended in an "NGIS" block.
#pragma once

#include <cstddef>
#include <cstdint>

struct mpq_archive_t;

inline constexpr uint32_t MPQ_SIGNATURE_BLOCK = 260;  // "NGIS" and 256 signature bytes
inline constexpr uint32_t MPQ_SIGNATURE_BYTES = 256;
inline constexpr uint32_t MPQ_SIGNATURE_WORDS = MPQ_SIGNATURE_BYTES / 4;  // 32-bit words, least significant first
inline constexpr uint32_t MPQ_SIGNATURE_EXPONENT = 65537;
inline constexpr uint32_t MPQ_SIGNATURE_PIECE = 65536;
inline constexpr int MPQ_SIGNATURE_NAME_CHARS = 260;
// The publisher's public modulus, as hexadecimal (most significant digit first). It has no
// built-in value: until it is set, no map verifies as signed.
inline constexpr const char *MPQ_SIGNING_KEY_CVAR = "mpq_map_signing_key";

// SHA-1 compression of one 64-byte block into the five state words.
void Sha1_Block(uint32_t state[5], const uint8_t block[64]);
void Sha1_Digest(const void *data, size_t length, uint8_t digest[20]);
// out = a * b * 2^-2048 mod n, for an odd n and a, b below it (out may be a or b); false when n is even.
bool MpqMontMul(uint32_t out[MPQ_SIGNATURE_WORDS], const uint32_t a[MPQ_SIGNATURE_WORDS],
                const uint32_t b[MPQ_SIGNATURE_WORDS], const uint32_t n[MPQ_SIGNATURE_WORDS]);
// Subtracts n from x once when x is not below n; returns the borrow of x - n (1: x was below
// n and is left as it was).
uint32_t MpqReduce(uint32_t x[MPQ_SIGNATURE_WORDS], const uint32_t n[MPQ_SIGNATURE_WORDS]);

// True when the map at `path` (opened as `archive`) carries a valid signature by the key.
bool SFileVerifyStrongSignature(mpq_archive_t *archive, const char *path);
