// SHA-256: the standard's test vectors through uneven updates, and the file digest against
// the system's sha256sum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/front/upd_sha256.h"
#include "tests/support/run_process.h"

namespace {

// Checks the digest code in two ways: fixed texts with known digests, fed in pieces of different
// sizes, and whole files compared with what the system's sha256sum prints. Hex turns a raw digest
// into lowercase text, high half of each byte first, so 0xe3 becomes "e3" and both tests can
// compare strings.
std::string Hex(const uint8_t *d) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < UPD_SHA256_SIZE; i++) s += digits[d[i] >> 4], s += digits[d[i] & 15];
    return s;
}

TEST(Sha256, KnownDigestsThroughUnevenUpdates) {
    struct Case {
        std::string text;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        // The first step passes each text whole. Steps of 63 fall one short of SHA-256's 64-byte
        // block, so the piece borders wander through the blocks. The empty text gets no update,
        // only Init and Final.
        for (size_t step : {size_t(1) << 30, size_t(1), size_t(63), size_t(65537)}) {
            // A million single-byte updates would add time but no new case.
            if (step == 1 && c.text.size() > 1000) continue;
            upd_sha256_t s;
            UPD_Sha256Init(&s);
            for (size_t at = 0; at < c.text.size(); at += step)
                UPD_Sha256Update(&s, c.text.data() + at, std::min(step, c.text.size() - at));
            uint8_t digest[UPD_SHA256_SIZE];
            UPD_Sha256Final(&s, digest);
            EXPECT_EQ(Hex(digest), c.digest) << c.text.size() << " bytes in steps of " << step;
        }
    }
}

TEST(Sha256, FileDigestAndSizeMatchSha256sum) {
    char path[] = "/tmp/qlm-sha256-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Empty, under one piece, exactly one piece, and several pieces with a tail.
    for (size_t size : {size_t(0), size_t(1000), UPD_SHA256_PIECE, 3 * UPD_SHA256_PIECE + 17}) {
        FILE *f = std::fopen(path, "wb");
        ASSERT_NE(f, nullptr);
        // Gives varied, repeatable bytes: i = 1 yields 7919 >> 3 = 989, of which the low byte is
        // 221.
        for (size_t i = 0; i < size; i++) std::fputc(int((i * 7919) >> 3 & 0xff), f);
        std::fclose(f);

        uint8_t digest[UPD_SHA256_SIZE];
        // Starts at a wrong value, so that the empty file proves the count is written.
        uint64_t counted = 12345;
        ASSERT_TRUE(UPD_Sha256File(path, digest, &counted));
        EXPECT_EQ(counted, size);
        const qlm_test::ProcessResult sum = qlm_test::RunProcess({"/usr/bin/sha256sum", path});
        ASSERT_EQ(sum.exit_code, 0) << sum.err;
        // sha256sum prints 64 hex digits and then the file name, which is cut off here.
        EXPECT_EQ(Hex(digest), sum.out.substr(0, 64)) << size;
    }
    // With the file gone, the first call below meets a missing path.
    std::remove(path);
    uint8_t digest[UPD_SHA256_SIZE];
    uint64_t counted = 0;
    EXPECT_FALSE(UPD_Sha256File(path, digest, &counted));
    EXPECT_FALSE(UPD_Sha256File("/", digest, &counted));  // a folder opens but cannot be read
}

}  // namespace
