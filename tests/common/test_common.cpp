// Process-wide helpers.
#include "common/common.h"

#include <gtest/gtest.h>

#include <cstring>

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
