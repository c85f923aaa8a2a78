// MPQ crypt table, name hashing and block encryption.
// The table is the format's own generator output, built once on first use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/rlock.h"

inline constexpr uint32_t MPQ_CRYPT_WORDS = 1280;          // 5 runs of 256
inline constexpr uint32_t MPQ_HASH_TABLE_KEY = 0xC3AF3770;  // HashString("(hash table)", 3)
inline constexpr uint32_t MPQ_BLOCK_TABLE_KEY = 0xEC83B3A3; // HashString("(block table)", 3)

enum : uint32_t {
    MPQ_HASH_TABLE_OFFSET = 0,
    MPQ_HASH_NAME_A = 1,
    MPQ_HASH_NAME_B = 2,
    MPQ_HASH_FILE_KEY = 3,
};

extern uint32_t quenmar_buffer[MPQ_CRYPT_WORDS];
extern bool quenmar_buffer_ready;  // read without the lock; set after the table is complete
extern recursive_lock_t quenmar_buffer_lock;

void InitQuenmarBuffer();

// The format's name hash: case-folded to upper case, '/' taken as '\'.
uint32_t HashString(const char *name, uint32_t type);

// Encrypt or decrypt `length` bytes in place; a trailing part of under 4 bytes is left as it is.
void Mpq_EncryptBlock(void *data, size_t length, uint32_t key);
void Mpq_DecryptBlock(void *data, size_t length, uint32_t key);
