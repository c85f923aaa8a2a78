// Crypt table, name hash and block cipher against the format's known answers.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/mpq_crypt.h"

// Checks the table, the name hash and the cipher that the archive code builds on, against fixed
// values and by round trip. The table is filled explicitly here because quenmar_buffer is read
// directly.
TEST(MpqCrypt, KnownAnswers) {
    InitQuenmarBuffer();
    EXPECT_EQ(quenmar_buffer[0], 0x55C636E2u);
    EXPECT_EQ(HashString("(hash table)", MPQ_HASH_FILE_KEY), 0xC3AF3770u);
    EXPECT_EQ(HashString("(block table)", MPQ_HASH_FILE_KEY), 0xEC83B3A3u);
}

TEST(MpqCrypt, HashFoldsCaseAndSeparators) {
    for (uint32_t type = 0; type < 4; type++) {
        EXPECT_EQ(HashString("units\\foo.txt", type), HashString("UNITS/FOO.TXT", type));
        EXPECT_NE(HashString("units\\foo.txt", type), HashString("units\\foo.txu", type));
    }
    // Bytes above 0x7F must index the table as unsigned values.
    EXPECT_NE(HashString("\xE9", 1), HashString("\x69", 1));
}

// The cipher works on 4-byte words: 23 bytes are five words, and the last 3 bytes stay as they
// were.
TEST(MpqCrypt, BlockRoundTripLeavesTailAlone) {
    std::vector<uint8_t> plain(23);
    for (size_t i = 0; i < plain.size(); i++)
        plain[i] = uint8_t(i * 7 + 1);
    auto data = plain;
    Mpq_EncryptBlock(data.data(), data.size(), 0x12345678);
    EXPECT_NE(std::vector<uint8_t>(data.begin(), data.begin() + 20), std::vector<uint8_t>(plain.begin(), plain.begin() + 20));
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 20, data.end()), std::vector<uint8_t>(plain.begin() + 20, plain.end()));
    Mpq_DecryptBlock(data.data(), data.size(), 0x12345678);
    EXPECT_EQ(data, plain);
}

TEST(MpqCrypt, ConcurrentFirstUseSeesOneTable) {
    std::vector<uint32_t> got(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, so the results need no
    // lock.
    for (size_t i = 0; i < got.size(); i++)
        threads.emplace_back([&got, i] { got[i] = HashString("(hash table)", 3); });
    for (auto &t : threads)
        t.join();
    for (uint32_t v : got)
        EXPECT_EQ(v, 0xC3AF3770u);
}
