// The strong signature of map archives, checked with a key made at test time.
#include "common/cvar.h"
#include "common/mpq_signature.h"
#include "tests/map/map_builder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

using namespace maptest;

namespace {

// A fresh RSA key pair reduced to the two numbers the tests need: the modulus n, which the checker
// gets as hex, and the private exponent d, which only Sign uses. The object owns both.
struct TestKey {
    BIGNUM *n = nullptr, *d = nullptr;
    TestKey() {
        EVP_PKEY *key = EVP_RSA_gen(2048);
        EXPECT_NE(key, nullptr);
        // The targets start out null, which makes OpenSSL allocate new numbers; they are
        // independent of the key, so it can be freed straight after.
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d);
        EVP_PKEY_free(key);
    }
    ~TestKey() {
        BN_free(n);
        // Wipes the private exponent's memory before freeing it.
        BN_clear_free(d);
    }
    std::string Hex() const {
        // The string belongs to OpenSSL's allocator, so it is copied and then released with
        // OPENSSL_free rather than free or delete.
        char *hex = BN_bn2hex(n);
        std::string s = hex;
        OPENSSL_free(hex);
        return s;
    }
};

const TestKey &Key() {
    static TestKey key;  // 2048-bit generation is slow; one key serves every test
    return key;
}

// Appends "NGIS" and the signature of the file (digest from `from`, name `name`).
Bytes Sign(Bytes file, size_t from, const std::string &name) {
    // The digest covers the bytes from `from` up to the end of the unsigned file; the trailer
    // added below is not part of it.
    Bytes signedPart(file.begin() + from, file.end());
    std::string upper = name;
    for (char &c : upper)
        c = char(toupper(c));
    // The upper-cased file name is hashed after the contents, so a signed map that is renamed no
    // longer verifies, while a change of case does no harm.
    signedPart.insert(signedPart.end(), upper.begin(), upper.end());
    uint8_t block[256];
    // The 256-byte block is 20 digest bytes, 235 bytes of 0xBB and a final 0x0B. It is read as a
    // little-endian number, so 0x0B is the top byte; a 2048-bit modulus has its top bit set, so
    // the block is below it, as the exponentiation needs.
    Sha1_Digest(signedPart.data(), signedPart.size(), block);
    memset(block + 20, 0xBB, 235);
    block[255] = 0x0B;
    BIGNUM *m = BN_lebin2bn(block, 256, nullptr), *s = BN_new();
    BN_CTX *ctx = BN_CTX_new();
    BN_mod_exp(s, m, Key().d, Key().n, ctx);
    uint8_t sig[256];
    // Padded to the full 256 bytes, since a result with leading zeros would otherwise be shorter
    // and shift the trailer.
    BN_bn2lebinpad(s, sig, 256);
    BN_free(m);
    BN_free(s);
    BN_CTX_free(ctx);
    file.insert(file.end(), {'N', 'G', 'I', 'S'});
    file.insert(file.end(), sig, sig + 256);
    return file;
}

// False means either that the archive did not open or that the signature was refused; the two are
// not told apart.
bool Verify(const Bytes &file, const char *path) {
    mpq_archive_t *a = nullptr;
    if (!SFileOpenArchiveFromMemory(file.data(), uint32_t(file.size()), 0, &a))
        return false;
    const bool ok = SFileVerifyStrongSignature(a, path);
    SFileCloseArchive(a);
    return ok;
}

// Gives each test the public modulus through the cvar and empties it afterwards, so no later test
// inherits a key.
class MapSignature : public testing::Test {
protected:
    void SetUp() override { Cvar_Set(MPQ_SIGNING_KEY_CVAR, Key().Hex().c_str()); }
    void TearDown() override { Cvar_Set(MPQ_SIGNING_KEY_CVAR, ""); }
};

}  // namespace

// Lengths of 3, 56 (the padding spills into a second block) and 1000000 (a multiple of 64).
TEST(Sha1, KnownDigests) {
    const struct {
        std::string text;
        const char *digest;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases) {
        uint8_t d[20];
        Sha1_Digest(c.text.data(), c.text.size(), d);
        // 40 digits and a terminator. Each snprintf writes two digits and a zero, and the next one
        // overwrites that zero.
        char hex[41];
        for (int i = 0; i < 20; ++i)
            snprintf(hex + 2 * i, 3, "%02x", d[i]);
        EXPECT_STREQ(hex, c.digest) << c.text.size();
    }
}

// The big-number parts against libcrypto's own arithmetic, with the test key as modulus.
TEST(MpqBigNumbers, ReduceAndMontgomeryProduct) {
    // Turns a number into 32-bit words with the least significant first, the form the functions
    // under test take.
    auto words = [](const BIGNUM *x, uint32_t w[MPQ_SIGNATURE_WORDS]) {
        uint8_t b[256];
        ASSERT_EQ(BN_bn2lebinpad(x, b, 256), 256);
        memcpy(w, b, 256);  // little-endian host
    };
    uint32_t n[MPQ_SIGNATURE_WORDS], x[MPQ_SIGNATURE_WORDS];
    words(Key().n, n);

    memcpy(x, n, sizeof(x));
    // The return value tells whether x was already below n: 0 means a subtraction took place, 1
    // means x was left alone.
    EXPECT_EQ(MpqReduce(x, n), 0u);  // equal: not below, reduced to 0
    EXPECT_TRUE(std::all_of(x, x + MPQ_SIGNATURE_WORDS, [](uint32_t v) { return v == 0; }));
    memcpy(x, n, sizeof(x));
    // An RSA modulus is odd, so its lowest word is at least 1 and taking 1 away needs no borrow.
    x[0] -= 1;
    EXPECT_EQ(MpqReduce(x, n), 1u);  // below: left as it was
    EXPECT_EQ(x[0], n[0] - 1);
    EXPECT_EQ(x[MPQ_SIGNATURE_WORDS - 1], n[MPQ_SIGNATURE_WORDS - 1]);

    // MontMul(a, b) * 2^2048 == a * b (mod n)
    BN_CTX *ctx = BN_CTX_new();
    BIGNUM *a = BN_new(), *b = BN_new(), *r = BN_new(), *want = BN_new(), *got = BN_new();
    BN_rand_range(a, Key().n);
    BN_rand_range(b, Key().n);
    // This is the Montgomery factor, 2^2048. The product comes back divided by it modulo n, so
    // multiplying by r once more must give the ordinary product a * b mod n.
    BN_set_bit(r, 2048);
    BN_mod_mul(want, a, b, Key().n, ctx);
    uint32_t wa[MPQ_SIGNATURE_WORDS], wb[MPQ_SIGNATURE_WORDS], out[MPQ_SIGNATURE_WORDS];
    words(a, wa);
    words(b, wb);
    ASSERT_TRUE(MpqMontMul(out, wa, wb, n));
    BN_lebin2bn(reinterpret_cast<const uint8_t *>(out), 256, got);
    BN_mod_mul(got, got, r, Key().n, ctx);
    EXPECT_EQ(BN_cmp(got, want), 0);
    // Montgomery multiplication needs an inverse of the modulus modulo a power of two, which
    // exists only for odd numbers; an even modulus must be refused.
    uint32_t even[MPQ_SIGNATURE_WORDS] = {4};
    EXPECT_FALSE(MpqMontMul(out, wa, wb, even));
    for (BIGNUM *v : {a, b, r, want, got})
        BN_free(v);
    BN_CTX_free(ctx);
}

TEST_F(MapSignature, SignedMapsVerifyAndAnyChangeUnsignsThem) {
    const Bytes plain = Map::Playable().Build();
    // A 512-byte prefix that starts with these four bytes counts as the map's own header and is
    // hashed with the archive.
    Bytes header = {'H', 'M', 'R', 'V'};
    header.resize(512, 0);
    const Bytes withHeader = Map::Playable().Build(header);

    const Bytes signedPlain = Sign(plain, 0, "Two Rivers.vrm");
    const Bytes signedHeader = Sign(withHeader, 0, "two rivers.vrm");  // hashed from byte 0
    EXPECT_TRUE(Verify(signedPlain, "Maps/Two Rivers.vrm"));
    EXPECT_TRUE(Verify(signedPlain, "C:\\Maps\\TWO RIVERS.VRM"));  // the name is compared upper-cased
    EXPECT_TRUE(Verify(signedHeader, "Maps/Two Rivers.vrm"));
    EXPECT_FALSE(Verify(signedPlain, "Maps/Other.vrm"));

    // a header that is not the map header is outside the signed range
    Bytes otherPrefix(512, 'x');
    const Bytes prefixed = Map::Playable().Build(otherPrefix);
    EXPECT_TRUE(Verify(Sign(prefixed, 512, "a.vrm"), "a.vrm"));
    EXPECT_FALSE(Verify(Sign(prefixed, 0, "a.vrm"), "a.vrm"));

    // The trailer is 4 + 256 = 260 bytes, so size - 300 lies 40 bytes before it, inside the map,
    // and size - 1 is the top byte of the signature. One flipped bit in either part must be
    // enough.
    for (size_t at : {size_t{100}, signedPlain.size() - 300, signedPlain.size() - 1}) {
        Bytes flipped = signedPlain;
        flipped[at] ^= 0x01;
        EXPECT_FALSE(Verify(flipped, "Two Rivers.vrm")) << at;
    }
}

// A signature must be a number below the modulus. The modulus itself, stored little-endian, is the
// smallest value out of range.
TEST_F(MapSignature, SignatureNotBelowTheModulusIsUnsigned) {
    Bytes file = Map::Playable().Build();
    file.insert(file.end(), {'N', 'G', 'I', 'S'});
    uint8_t n[256];
    BN_bn2lebinpad(Key().n, n, 256);
    file.insert(file.end(), n, n + 256);
    EXPECT_FALSE(Verify(file, "a.vrm"));
}

TEST_F(MapSignature, UnsignedWithoutKeyBlockOrRoom) {
    const Bytes plain = Map::Playable().Build();
    const Bytes good = Sign(plain, 0, "a.vrm");
    EXPECT_FALSE(Verify(plain, "a.vrm"));  // no "NGIS" block
    Cvar_Set(MPQ_SIGNING_KEY_CVAR, "");
    EXPECT_FALSE(Verify(good, "a.vrm"));  // no key configured
    Cvar_Set(MPQ_SIGNING_KEY_CVAR, "not hex");
    EXPECT_FALSE(Verify(good, "a.vrm"));
    // The same file passes again once the key is back, which shows that the refusals above came
    // from the key alone and that a changed cvar takes effect on the next check.
    Cvar_Set(MPQ_SIGNING_KEY_CVAR, Key().Hex().c_str());
    EXPECT_TRUE(Verify(good, "a.vrm"));
    mpq_archive_t *a = nullptr;
    ASSERT_TRUE(SFileOpenArchiveFromMemory(good.data(), uint32_t(good.size()), 0, &a));
    // A missing path or archive counts as unsigned instead of being dereferenced.
    EXPECT_FALSE(SFileVerifyStrongSignature(a, nullptr));
    EXPECT_FALSE(SFileVerifyStrongSignature(nullptr, "a.vrm"));
    SFileCloseArchive(a);
}

// The same check against a key and a raw signature made by the openssl tool, so the byte
// order of the block and of the signature is not only our own idea of it.
TEST(MapSignatureTool, VerifiesASignatureMadeByTheOpensslTool) {
    if (system("openssl version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openssl tool";
    mpqtest::TempDir dir;
    const std::string key = dir / "key.pem", in = dir / "block.bin", out = dir / "sig.bin", mod = dir / "mod.txt";
    ASSERT_EQ(system(("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + key + "' 2>/dev/null")
                         .c_str()),
              0);
    ASSERT_EQ(system(("openssl rsa -in '" + key + "' -noout -modulus > '" + mod + "' 2>/dev/null").c_str()), 0);
    const Bytes modText = mpqtest::ReadAll(mod);
    std::string modulus(modText.begin(), modText.end());
    ASSERT_EQ(modulus.rfind("Modulus=", 0), 0u);
    // Drops the 8 characters of "Modulus=" and stops at the line end, leaving the bare hex digits
    // the cvar expects.
    modulus = modulus.substr(8, modulus.find_first_of("\r\n") - 8);

    const Bytes map = Map::Playable().Build();
    // Contents plus upper-cased name, put together here without Sign so that the two do not share
    // a mistake; the name matches the path "Maps/tool.vrm" given below.
    Bytes hashed = map;
    for (char c : std::string("TOOL.VRM"))
        hashed.push_back(uint8_t(c));
    uint8_t block[256];
    Sha1_Digest(hashed.data(), hashed.size(), block);
    memset(block + 20, 0xBB, 235);
    block[255] = 0x0B;
    // the raw private-key operation (m^d, no padding) of the tool, which takes big-endian numbers
    mpqtest::WriteAll(in, Bytes(std::rbegin(block), std::rend(block)));
    // Without padding the tool needs exactly 256 input bytes holding a number below the modulus;
    // the leading 0x0B ensures the latter.
    ASSERT_EQ(system(("openssl pkeyutl -decrypt -inkey '" + key + "' -pkeyopt rsa_padding_mode:none -in '" + in +
                      "' -out '" + out + "' 2>/dev/null")
                         .c_str()),
              0);
    const Bytes sig = mpqtest::ReadAll(out);
    ASSERT_EQ(sig.size(), 256u);
    Bytes file = map;
    file.insert(file.end(), {'N', 'G', 'I', 'S'});
    // The tool writes its result big-endian and the archive stores it little-endian, hence the
    // reversal.
    file.insert(file.end(), sig.rbegin(), sig.rend());

    Cvar_Set(MPQ_SIGNING_KEY_CVAR, modulus.c_str());
    EXPECT_TRUE(Verify(file, "Maps/tool.vrm"));
    // The first signature byte, the least significant one, so the other end of the number is
    // covered too.
    file[file.size() - 256] ^= 0x80;
    EXPECT_FALSE(Verify(file, "Maps/tool.vrm"));
    Cvar_Set(MPQ_SIGNING_KEY_CVAR, "");
}
