// Process-wide helpers.
#include "common/common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>

// Text formatting, zeroed allocation and error output are each checked on their own. va writes
// every result into the same buffer, so `a` reads "y" after the second call and a result has to be
// used or copied before the next one.
TEST(Common, VaFormatsIntoOneBuffer) {
    char *a = va("%d-%s", 7, "x");
    EXPECT_STREQ(a, "7-x");
    char *b = va("%s", "y");
    EXPECT_EQ(a, b);  // one shared buffer
    std::string longText(3000, 'z');
    EXPECT_EQ(strlen(va("%s", longText.c_str())), 1023u);
}

TEST(Common, MemAllocIsZeroFilled) {
    auto *p = static_cast<unsigned char *>(MemAlloc(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(p[i], 0);
    MemFree(p);
}

// Two threads write 50 messages each, every one 3000 equal letters, so a mixed or cut line matches
// neither text.
TEST(Common, ComErrorKeepsMessagesWholeAcrossThreads) {
    const std::string a(3000, 'a'), b(3000, 'b');
    testing::internal::CaptureStderr();
    Com_Error(0, "first\n");
    Com_Error(1, "second\n");
    std::thread t1([&] {
        for (int i = 0; i < 50; ++i)
            Com_Error(0, "%s\n", a.c_str());
    });
    std::thread t2([&] {
        for (int i = 0; i < 50; ++i)
            Com_Error(1, "%s\n", b.c_str());
    });
    t1.join();
    t2.join();
    const std::string out = testing::internal::GetCapturedStderr();
    ASSERT_EQ(out.rfind("first\nsecond\n", 0), 0u) << "one error after another is never marked recursive";
    // Skips "first\n" and "second\n", 6 + 7 = 13 bytes, which leaves the threads' 100 lines.
    std::istringstream lines(out.substr(13));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(line == a || line == b) << "interleaved message";
        ++count;
    }
    EXPECT_EQ(count, 100);
}
