// The strong signature check. The digest covers the archive (or the whole file when it begins
// with the map header "HMRV") up to the signature block, then the upper-cased file name; the
// signature, a little-endian number, raised to 65537 modulo the key must give the digest
// padded with 0xBB bytes and a final 0x0B. The SHA-1 compression and the big-number products
// come from libcrypto, behind Sha1_Block and MpqMontMul.
#include "common/mpq_signature.h"

#include "common/cvar.h"
#include "common/mpq_archive.h"

#define OPENSSL_SUPPRESS_DEPRECATED  // SHA1_Transform is libcrypto's bare block compression
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Decides whether an archive's trailing signature matches its bytes, its file name and the
// configured key. The answer is a single bool, so an unsigned archive, a failed read and an unset
// key look alike to the caller. SFileVerifyStrongSignature reads the trailing block, has
// DigestRange stream the data through Sha1, loads the modulus with SigningKey and raises the
// signature with MontPower. Big numbers travel as arrays of 32-bit words, and FromWords and
// ToWords convert them where libcrypto does the arithmetic.
constexpr uint8_t kPadByte = 0xBB;
constexpr uint8_t kLastByte = 0x0B;
constexpr uint32_t kSha1Bytes = 20;
constexpr uint32_t kSha1BlockBytes = 64;
constexpr int kMontBits = 32 * MPQ_SIGNATURE_WORDS;  // R = 2^2048

struct BnFree {
    void operator()(BIGNUM *b) const { BN_free(b); }
};
struct BnCtxFree {
    void operator()(BN_CTX *c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

// Streaming SHA-1 over Sha1_Block.
class Sha1 {
public:
    // Between calls used_ stays below 64, because a full buffer is compressed at once. A first
    // call with 100 bytes compresses 64 and leaves 36 waiting.
    void Update(const uint8_t *p, size_t n) {
        total_ += n;
        while (n > 0) {
            const size_t take = std::min<size_t>(kSha1BlockBytes - used_, n);
            memcpy(buf_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ == kSha1BlockBytes) {
                Sha1_Block(h_, buf_);
                used_ = 0;
            }
        }
    }
    // Ends the stream: the state is not reset, so an object serves one message. The padding goes
    // straight into buf_, which keeps it out of total_.
    void Final(uint8_t digest[kSha1Bytes]) {
        const uint64_t bits = total_ * 8;
        buf_[used_++] = 0x80;
        // The last 8 bytes of the final block hold the bit length. After 55 bytes of input the
        // 0x80 marker makes used_ 56 and everything fits; after 56 bytes it is 57 and an extra
        // block is needed.
        if (used_ > kSha1BlockBytes - 8) {
            memset(buf_ + used_, 0, kSha1BlockBytes - used_);
            Sha1_Block(h_, buf_);
            used_ = 0;
        }
        memset(buf_ + used_, 0, kSha1BlockBytes - 8 - used_);
        // SHA-1 wants the length, like the digest words below, most significant byte first.
        for (int i = 0; i < 8; ++i)
            buf_[kSha1BlockBytes - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
        Sha1_Block(h_, buf_);
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 4; ++k)
                digest[4 * i + k] = static_cast<uint8_t>(h_[i] >> (24 - 8 * k));
    }

private:
    uint32_t h_[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    uint8_t buf_[kSha1BlockBytes] = {};
    size_t used_ = 0;
    uint64_t total_ = 0;
};

Bn FromWords(const uint32_t w[MPQ_SIGNATURE_WORDS]) {
    uint8_t b[MPQ_SIGNATURE_BYTES];
    for (uint32_t i = 0; i < MPQ_SIGNATURE_BYTES; ++i)
        b[i] = static_cast<uint8_t>(w[i / 4] >> (8 * (i % 4)));
    return Bn(BN_lebin2bn(b, MPQ_SIGNATURE_BYTES, nullptr));
}

// Fails on a null number or one that needs more than 256 bytes, and w is then left unwritten.
// Shorter numbers are padded with zeros at the high end.
bool ToWords(const BIGNUM *x, uint32_t w[MPQ_SIGNATURE_WORDS]) {
    uint8_t b[MPQ_SIGNATURE_BYTES];
    if (!x || BN_bn2lebinpad(x, b, MPQ_SIGNATURE_BYTES) != int(MPQ_SIGNATURE_BYTES))
        return false;
    for (uint32_t i = 0; i < MPQ_SIGNATURE_WORDS; ++i)
        w[i] = uint32_t{b[4 * i]} | uint32_t{b[4 * i + 1]} << 8 | uint32_t{b[4 * i + 2]} << 16 |
               uint32_t{b[4 * i + 3]} << 24;
    return true;
}

void WordsFromBytes(const uint8_t *b, uint32_t w[MPQ_SIGNATURE_WORDS]) {
    for (uint32_t i = 0; i < MPQ_SIGNATURE_WORDS; ++i)
        w[i] = uint32_t{b[4 * i]} | uint32_t{b[4 * i + 1]} << 8 | uint32_t{b[4 * i + 2]} << 16 |
               uint32_t{b[4 * i + 3]} << 24;
}

// The configured modulus; false when unset or not an odd number of at most 2048 bits.
bool SigningKey(uint32_t n[MPQ_SIGNATURE_WORDS]) {
    const std::string hex = Cvar_String(MPQ_SIGNING_KEY_CVAR, "");
    if (hex.empty() || hex.size() > 2 * MPQ_SIGNATURE_BYTES)
        return false;
    BIGNUM *raw = nullptr;
    // BN_hex2bn stops at the first character that is not a hex digit and returns how many it
    // consumed, so a smaller count than the string's length means trailing junk.
    if (BN_hex2bn(&raw, hex.c_str()) != static_cast<int>(hex.size())) {
        BN_free(raw);
        return false;
    }
    Bn key(raw);
    // An odd modulus is required because R is a power of two and has an inverse only modulo an odd
    // number.
    if (BN_is_zero(key.get()) || !BN_is_odd(key.get()) || BN_num_bytes(key.get()) > int(MPQ_SIGNATURE_BYTES))
        return false;
    return ToWords(key.get(), n);
}

// 2^4096 mod n: multiplying by it in Montgomery form brings a number into that form.
bool MontSquareOfR(const uint32_t n[MPQ_SIGNATURE_WORDS], uint32_t rr[MPQ_SIGNATURE_WORDS]) {
    Bn modulus = FromWords(n), r(BN_new()), result(BN_new());
    BnCtx ctx(BN_CTX_new());
    return modulus && r && result && ctx && BN_set_bit(r.get(), 2 * kMontBits) == 1 &&
           BN_mod(result.get(), r.get(), modulus.get(), ctx.get()) == 1 && ToWords(result.get(), rr);
}

// x^e mod n by square-and-multiply over Montgomery products.
bool MontPower(const uint32_t x[MPQ_SIGNATURE_WORDS], uint32_t e, const uint32_t n[MPQ_SIGNATURE_WORDS],
               uint32_t out[MPQ_SIGNATURE_WORDS]) {
    uint32_t rr[MPQ_SIGNATURE_WORDS], base[MPQ_SIGNATURE_WORDS], acc[MPQ_SIGNATURE_WORDS];
    uint32_t one[MPQ_SIGNATURE_WORDS] = {1};
    if (e == 0 || !MontSquareOfR(n, rr) || !MpqMontMul(base, x, rr, n))
        return false;
    memcpy(acc, base, sizeof(acc));
    int bit = 31;
    while (!(e >> bit & 1))
        --bit;
    for (--bit; bit >= 0; --bit) {
        if (!MpqMontMul(acc, acc, acc, n))
            return false;
        if ((e >> bit & 1) && !MpqMontMul(acc, acc, base, n))
            return false;
    }
    // A product with plain 1 divides out the remaining factor R and leaves the ordinary residue.
    return MpqMontMul(out, acc, one, n);
}

// Reads in bounded pieces, so memory use does not grow with the archive: a range of 150000 bytes
// is read as 65536, 65536 and 18928. Since the name is hashed too, renaming the file (other than
// in letter case) changes the digest.
bool DigestRange(mpq_archive_t *a, uint64_t start, uint64_t end, const char *path, uint8_t digest[kSha1Bytes]) {
    Sha1 sha;
    std::vector<uint8_t> piece(MPQ_SIGNATURE_PIECE);
    for (uint64_t at = start; at < end;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(MPQ_SIGNATURE_PIECE, end - at));
        if (Mpq_ReadRaw(a, at, piece.data(), n) != n)
            return false;
        sha.Update(piece.data(), n);
        at += n;
    }
    // The extra zeroed element ends the string even when strncpy fills all 260 characters and
    // writes no NUL.
    char name[MPQ_SIGNATURE_NAME_CHARS + 1] = {};
    strncpy(name, BaseNamePtr(path), MPQ_SIGNATURE_NAME_CHARS);
    for (char *c = name; *c; ++c)
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    sha.Update(reinterpret_cast<const uint8_t *>(name), strlen(name));
    sha.Final(digest);
    return true;
}

}  // namespace

void Sha1_Block(uint32_t state[5], const uint8_t block[64]) {
    // Only the five state words are carried in and out; the bare compression ignores the context's
    // length counters.
    SHA_CTX c{};
    c.h0 = state[0];
    c.h1 = state[1];
    c.h2 = state[2];
    c.h3 = state[3];
    c.h4 = state[4];
    SHA1_Transform(&c, block);
    state[0] = c.h0;
    state[1] = c.h1;
    state[2] = c.h2;
    state[3] = c.h3;
    state[4] = c.h4;
}

void Sha1_Digest(const void *data, size_t length, uint8_t digest[20]) {
    Sha1 sha;
    sha.Update(static_cast<const uint8_t *>(data), length);
    sha.Final(digest);
}

uint32_t MpqReduce(uint32_t x[MPQ_SIGNATURE_WORDS], const uint32_t n[MPQ_SIGNATURE_WORDS]) {
    uint32_t d[MPQ_SIGNATURE_WORDS];
    uint64_t borrow = 0;
    for (uint32_t i = 0; i < MPQ_SIGNATURE_WORDS; ++i) {
        // The difference is negative exactly when the 64-bit result wraps, which sets bit 63: 3 -
        // 5 gives the word 0xFFFFFFFE and borrow 1. The result stays in d because only the last
        // borrow tells whether x may be replaced.
        const uint64_t t = uint64_t{x[i]} - n[i] - borrow;
        d[i] = static_cast<uint32_t>(t);
        borrow = t >> 63;
    }
    if (!borrow)
        memcpy(x, d, sizeof(d));
    return static_cast<uint32_t>(borrow);
}

// Multiplies modulo n and then by the inverse of R, so the result is fully reduced. The inputs are
// copied into libcrypto numbers first, which is why out may alias them, and out is written only on
// success.
bool MpqMontMul(uint32_t out[MPQ_SIGNATURE_WORDS], const uint32_t a[MPQ_SIGNATURE_WORDS],
                const uint32_t b[MPQ_SIGNATURE_WORDS], const uint32_t n[MPQ_SIGNATURE_WORDS]) {
    Bn x = FromWords(a), y = FromWords(b), modulus = FromWords(n), r(BN_new()), product(BN_new());
    BnCtx ctx(BN_CTX_new());
    if (!x || !y || !modulus || !r || !product || !ctx || !BN_is_odd(modulus.get()) ||
        BN_set_bit(r.get(), kMontBits) != 1)
        return false;
    Bn rInverse(BN_mod_inverse(nullptr, r.get(), modulus.get(), ctx.get()));
    return rInverse && BN_mod_mul(product.get(), x.get(), y.get(), modulus.get(), ctx.get()) == 1 &&
           BN_mod_mul(product.get(), product.get(), rInverse.get(), modulus.get(), ctx.get()) == 1 &&
           ToWords(product.get(), out);
}

bool SFileVerifyStrongSignature(mpq_archive_t *a, const char *path) {
    // An archive still being written has no finished contents to check.
    if (!a || !path || a->writer)
        return false;
    rlock_guard guard(a->lock);
    const uint64_t size = a->file_size;
    // Keeps the subtraction below from wrapping and the block from starting before the archive
    // does.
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

    uint32_t key[MPQ_SIGNATURE_WORDS];
    if (!SigningKey(key))
        return false;
    uint32_t signature[MPQ_SIGNATURE_WORDS], reduced[MPQ_SIGNATURE_WORDS];
    WordsFromBytes(block + 4, signature);
    memcpy(reduced, signature, sizeof(reduced));
    // A signature at or above the modulus would give the same power as its smaller remainder, so
    // only the smallest form is accepted. The reduced copy serves this comparison alone.
    if (MpqReduce(reduced, key) == 0)  // no borrow: the signature is not below the modulus
        return false;
    uint32_t m[MPQ_SIGNATURE_WORDS];
    if (!MontPower(signature, MPQ_SIGNATURE_EXPONENT, key, m))
        return false;
    uint8_t expected[MPQ_SIGNATURE_BYTES];
    memcpy(expected, digest, kSha1Bytes);
    // Bytes 0 to 19 hold the digest, 20 to 254 the 235 pad bytes and 255 the final byte. Read as
    // little-endian, that last byte is the most significant, so the number has 2044 bits and a
    // shorter key can never match.
    memset(expected + kSha1Bytes, kPadByte, MPQ_SIGNATURE_BYTES - kSha1Bytes - 1);
    expected[MPQ_SIGNATURE_BYTES - 1] = kLastByte;
    uint32_t want[MPQ_SIGNATURE_WORDS];
    WordsFromBytes(expected, want);
    return memcmp(m, want, sizeof(want)) == 0;
}
