// The strong signature of a map archive: SHA-1 of the signed range and the file's name,
// checked against an RSA signature appended in an "NGIS" block.
#pragma once

#include <cstddef>
#include <cstdint>

struct mpq_archive_t;

inline constexpr uint32_t MPQ_SIGNATURE_BLOCK = 260;  // "NGIS" and 256 signature bytes
inline constexpr uint32_t MPQ_SIGNATURE_BYTES = 256;
inline constexpr uint32_t MPQ_SIGNATURE_EXPONENT = 65537;
inline constexpr uint32_t MPQ_SIGNATURE_PIECE = 65536;
inline constexpr int MPQ_SIGNATURE_NAME_CHARS = 260;
// The publisher's public modulus, as hexadecimal (most significant digit first). It has no
// built-in value: until it is set, no map verifies as signed.
inline constexpr const char *MPQ_SIGNING_KEY_CVAR = "mpq_map_signing_key";

void Sha1_Digest(const void *data, size_t length, uint8_t digest[20]);

// True when the map at `path` (opened as `archive`) carries a valid signature by the key.
bool SFileVerifyStrongSignature(mpq_archive_t *archive, const char *path);
