// The strong signature check. The digest covers the archive (or the whole file when it begins
// with the map header "HMRV") up to the signature block, then the upper-cased file name; the
// signature, a little-endian number, raised to 65537 modulo the key must give the digest
// padded with 0xBB bytes and a final 0x0B. SHA-1 and the big numbers come from libcrypto.
#include "common/mpq_signature.h"

#include "common/cvar.h"
#include "common/mpq_archive.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kPadByte = 0xBB;
constexpr uint8_t kLastByte = 0x0B;
constexpr uint32_t kSha1Bytes = 20;

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The configured modulus; none when unset or not an odd number of at most 2048 bits.
Bn SigningKey() {
    const std::string hex = Cvar_String(MPQ_SIGNING_KEY_CVAR, "");
    if (hex.empty() || hex.size() > 2 * MPQ_SIGNATURE_BYTES)
        return nullptr;
    BIGNUM *n = nullptr;
    if (BN_hex2bn(&n, hex.c_str()) != static_cast<int>(hex.size())) {
        BN_free(n);
        return nullptr;
    }
    Bn key(n);
    if (BN_is_zero(key.get()) || !BN_is_odd(key.get()) || BN_num_bytes(key.get()) > int(MPQ_SIGNATURE_BYTES))
        return nullptr;
    return key;
}

bool DigestRange(mpq_archive_t *a, uint64_t start, uint64_t end, const char *path, uint8_t digest[kSha1Bytes]) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) != 1)
        return false;
    std::vector<uint8_t> piece(MPQ_SIGNATURE_PIECE);
    for (uint64_t at = start; at < end;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(MPQ_SIGNATURE_PIECE, end - at));
        if (Mpq_ReadRaw(a, at, piece.data(), n) != n || EVP_DigestUpdate(ctx.get(), piece.data(), n) != 1)
            return false;
        at += n;
    }
    char name[MPQ_SIGNATURE_NAME_CHARS + 1] = {};
    strncpy(name, BaseNamePtr(path), MPQ_SIGNATURE_NAME_CHARS);
    for (char *c = name; *c; ++c)
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    unsigned int length = 0;
    return EVP_DigestUpdate(ctx.get(), name, strlen(name)) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1 && length == kSha1Bytes;
}

}  // namespace

void Sha1_Digest(const void *data, size_t length, uint8_t digest[20]) {
    unsigned int n = 0;
    EVP_Digest(data, length, digest, &n, EVP_sha1(), nullptr);
}

bool SFileVerifyStrongSignature(mpq_archive_t *a, const char *path) {
    if (!a || !path || a->writer)
        return false;
    std::lock_guard<std::recursive_mutex> guard(a->lock);
    const uint64_t size = a->file_size;
    if (size < uint64_t{a->archive_offset} + MPQ_SIGNATURE_BLOCK)
        return false;
    const uint64_t blockAt = size - MPQ_SIGNATURE_BLOCK;
    uint8_t block[MPQ_SIGNATURE_BLOCK];
    if (Mpq_ReadRaw(a, blockAt, block, MPQ_SIGNATURE_BLOCK) != MPQ_SIGNATURE_BLOCK || memcmp(block, "NGIS", 4) != 0)
        return false;
    uint8_t head[4] = {};
    const bool mapHeader = Mpq_ReadRaw(a, 0, head, 4) == 4 && memcmp(head, "HMRV", 4) == 0;
    uint8_t digest[kSha1Bytes];
    if (!DigestRange(a, mapHeader ? 0 : a->archive_offset, blockAt, path, digest))
        return false;

    Bn key = SigningKey();
    if (!key)
        return false;
    Bn signature(BN_lebin2bn(block + 4, MPQ_SIGNATURE_BYTES, nullptr));
    Bn exponent(BN_new());
    Bn result(BN_new());
    std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
    if (!signature || !exponent || !result || !ctx || !BN_set_word(exponent.get(), MPQ_SIGNATURE_EXPONENT))
        return false;
    if (BN_cmp(signature.get(), key.get()) >= 0)
        return false;
    if (BN_mod_exp_mont(result.get(), signature.get(), exponent.get(), key.get(), ctx.get(), nullptr) != 1)
        return false;
    uint8_t expected[MPQ_SIGNATURE_BYTES];
    memcpy(expected, digest, kSha1Bytes);
    memset(expected + kSha1Bytes, kPadByte, MPQ_SIGNATURE_BYTES - kSha1Bytes - 1);
    expected[MPQ_SIGNATURE_BYTES - 1] = kLastByte;
    uint8_t got[MPQ_SIGNATURE_BYTES];
    return BN_bn2lebinpad(result.get(), got, MPQ_SIGNATURE_BYTES) == int(MPQ_SIGNATURE_BYTES) &&
           memcmp(got, expected, MPQ_SIGNATURE_BYTES) == 0;
}
