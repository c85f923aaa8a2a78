// SHA-256 (FIPS 180-4) over libcrypto, and the whole-file digest the updater checks
// a downloaded release with.
#define OPENSSL_SUPPRESS_DEPRECATED  // the SHA256_* calls: the EVP form would allocate per hash
#include "client/front/upd_sha256.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

void UPD_Sha256Init(upd_sha256_t *s) { SHA256_Init(&s->ctx); }

void UPD_Sha256Update(upd_sha256_t *s, const void *data, size_t length) {
    if (length) SHA256_Update(&s->ctx, data, length);
}

void UPD_Sha256Final(upd_sha256_t *s, uint8_t digest[UPD_SHA256_SIZE]) { SHA256_Final(digest, &s->ctx); }

bool UPD_Sha256File(const char *path, uint8_t digest[UPD_SHA256_SIZE], uint64_t *size) {
    struct Closer {
        void operator()(FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<FILE, Closer> file(std::fopen(path, "rb"));
    if (!file) return false;
    // Page-aligned, so the kernel's copy out of the page cache runs at full width.
    std::unique_ptr<unsigned char, decltype(&std::free)> piece(
        static_cast<unsigned char *>(std::aligned_alloc(4096, UPD_SHA256_PIECE)), &std::free);
    if (!piece) return false;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);  // whole pieces go straight to the hash
    upd_sha256_t s;
    UPD_Sha256Init(&s);
    uint64_t total = 0;
    for (;;) {
        const size_t got = std::fread(piece.get(), 1, UPD_SHA256_PIECE, file.get());
        UPD_Sha256Update(&s, piece.get(), got);
        total += got;
        if (got < UPD_SHA256_PIECE) break;
    }
    if (std::ferror(file.get())) return false;
    UPD_Sha256Final(&s, digest);
    if (size) *size = total;
    return true;
}
