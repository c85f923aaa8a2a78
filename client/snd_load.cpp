// Sound handles by path, their loading through the layered file search, and the registration
// sequence that frees what a new map no longer asks for. Paths compare ignoring ASCII case; a
// hash index beside the array gives the linear search's answer without the scan.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/snd_local.h"
#include "common/files.h"

static char S_Fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Compares a path as S_FindSfx stores it: at most MAX_SFX_PATH - 1 characters.
static bool S_SamePath(const char *a, const char *b) {
    for (int i = 0; i < MAX_SFX_PATH - 1; i++) {
        if (S_Fold(a[i]) != S_Fold(b[i])) return false;
        if (!a[i]) return true;
    }
    return true;
}

static uint32_t S_PathHash(const char *path) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < MAX_SFX_PATH - 1 && path[i]; i++) h = (h ^ uint8_t(S_Fold(path[i]))) * 16777619u;
    return h;
}

static void S_IndexInsert(uint32_t n) {
    uint32_t mask = s.sfx_index_size - 1;
    uint32_t at = S_PathHash(s.sfx[n].path) & mask;
    while (s.sfx_index[at]) at = (at + 1) & mask;
    s.sfx_index[at] = n + 1;
}

// Builds the index anew for the handles in the array; false when it could not be allocated.
static bool S_RebuildIndex(uint32_t capacity) {
    uint32_t size = 128;
    while (size < capacity * 2) size *= 2;
    auto *index = static_cast<uint32_t *>(std::calloc(size, sizeof(uint32_t)));
    if (!index) return false;
    std::free(s.sfx_index);
    s.sfx_index = index;
    s.sfx_index_size = size;
    for (uint32_t n = 0; n < s.sfx_count; n++) S_IndexInsert(n);
    return true;
}

sfx_t *S_FindSfx(const char *path) {
    if (!path) return nullptr;
    if (s.sfx_index) {
        uint32_t mask = s.sfx_index_size - 1;
        for (uint32_t at = S_PathHash(path) & mask; s.sfx_index[at]; at = (at + 1) & mask) {
            sfx_t *sfx = &s.sfx[s.sfx_index[at] - 1];
            if (S_SamePath(sfx->path, path)) return sfx;
        }
    }
    if (s.sfx_count == s.sfx_capacity) {
        uint32_t capacity = std::max(64u, s.sfx_capacity * 2);
        void *grown = capacity > s.sfx_capacity ? std::realloc(s.sfx, size_t(capacity) * sizeof(sfx_t)) : nullptr;
        if (!grown) {
            fprintf(stderr, "[sound] %s: out of memory for %u sound handles\n", path, capacity);
            return nullptr;
        }
        s.sfx = static_cast<sfx_t *>(grown);
        s.sfx_capacity = capacity;
        if (!S_RebuildIndex(capacity)) {
            fprintf(stderr, "[sound] %s: out of memory for %u sound handles\n", path, capacity);
            return nullptr;
        }
    }
    sfx_t *sfx = &s.sfx[s.sfx_count];
    *sfx = sfx_t{};
    snprintf(sfx->path, sizeof sfx->path, "%s", path);
    sfx->registration = s.registration_sequence;
    S_IndexInsert(s.sfx_count++);
    return sfx;
}

sound_data_t *S_LoadSfx(sfx_t *sfx) {
    if (!sfx || !sfx->path[0]) return nullptr;
    if (sfx->data) return sfx->data;
    if (sfx->failed && sfx->failed_registration == s.registration_sequence) return nullptr;
    sfx->failed = 1;  // a success makes the mark irrelevant
    sfx->failed_registration = s.registration_sequence;
    uint32_t size = 0;
    void *file = FS_ReadFile(sfx->path, &size);
    if (!file || size == 0) {
        fprintf(stderr, "[sound] %s: failed to read audio file\n", sfx->path);
        FS_FreeFile(file);
        return nullptr;
    }
    sfx->data = S_DecodeSound(sfx->path, static_cast<const uint8_t *>(file), size);
    FS_FreeFile(file);
    return sfx->data;
}

sound_data_t *S_LoadSoundPath(const char *path) {
    if (!s.initialised || !path || !path[0]) return nullptr;
    sfx_t *sfx = S_FindSfx(path);
    if (!sfx) return nullptr;
    sfx->registration = s.registration_sequence;
    return S_LoadSfx(sfx);
}

void S_RegisterSound(const char *path) { S_LoadSoundPath(path); }

void S_BeginRegistration() { s.registration_sequence++; }

void S_EndRegistration() {
    // A channel may still play data about to be freed: end it first, under the lock.
    S_Lock();
    S_ReserveSoundEvents();
    for (sound_channel_t &ch : s.channels) {
        if (!ch.active) continue;
        for (uint32_t n = 0; n < s.sfx_count; n++)
            if (s.sfx[n].data == ch.data && s.sfx[n].registration != s.registration_sequence) {
                S_EndChannelLocked(&ch);
                ch.data = nullptr;
                break;
            }
    }
    S_Unlock();
    uint32_t kept = 0;
    for (uint32_t n = 0; n < s.sfx_count; n++) {
        if (s.sfx[n].registration == s.registration_sequence)
            s.sfx[kept++] = s.sfx[n];
        else
            std::free(s.sfx[n].data);
    }
    s.sfx_count = kept;
    if (s.sfx_index) {
        std::memset(s.sfx_index, 0, size_t(s.sfx_index_size) * sizeof(uint32_t));
        for (uint32_t n = 0; n < s.sfx_count; n++) S_IndexInsert(n);
    }
}

void S_FreeAllSfx() {
    for (uint32_t n = 0; n < s.sfx_count; n++) std::free(s.sfx[n].data);
    std::free(s.sfx);
    std::free(s.sfx_index);
    s.sfx = nullptr;
    s.sfx_index = nullptr;
    s.sfx_count = s.sfx_capacity = s.sfx_index_size = 0;
}
