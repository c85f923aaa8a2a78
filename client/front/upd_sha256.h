// SHA-256 for release verification: incremental hashing and a whole-file digest with its size.
// libcrypto does the work; these wrappers keep the updater's own names and a plain context.
#pragma once

#include <openssl/sha.h>  // SHA256_CTX: a plain record, so hashing never allocates

#include <cstddef>
#include <cstdint>

inline constexpr int UPD_SHA256_SIZE = 32;
inline constexpr size_t UPD_SHA256_PIECE = 65536;  // bytes read per step by UPD_Sha256File

struct upd_sha256_t {
    SHA256_CTX ctx;
};

void UPD_Sha256Init(upd_sha256_t *s);
void UPD_Sha256Update(upd_sha256_t *s, const void *data, size_t length);
void UPD_Sha256Final(upd_sha256_t *s, uint8_t digest[UPD_SHA256_SIZE]);

// Hashes the file at path; false when it cannot be opened or a read fails.
bool UPD_Sha256File(const char *path, uint8_t digest[UPD_SHA256_SIZE], uint64_t *size);
