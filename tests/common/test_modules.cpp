// The module stand-ins the engine relies on: the sheet module's token reader and file host,
// and the math module's self-test runner.
#include "modules/quade/quade.h"
#include "modules/zomer/zomer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exercises a text tokenizer, a whole-file loader that works through host callbacks, and a named
// self-test runner. The helper here calls the tokenizer until it reports no further token, copying
// each one out of the shared buffer before the next call overwrites it, and passes the parser's
// final error back. The loader keeps its host between calls, so the check without a host has to
// run before one is set.
std::vector<std::string> read_tokens(const char *text, int *error, uint32_t size = 1024) {
    parser_state_t state{};
    state.text = text;
    std::vector<std::string> out;
    std::vector<char> token(size);
    while (ParserGetToken(&state, token.data(), size))
        out.emplace_back(token.data());
    *error = state.error;
    return out;
}

TEST(SheetModule, TokenReader) {
    const struct {
        const char *text;
        std::vector<std::string> tokens;
        int error;
    } cases[] = {
        {"smart 12 -3 4", {"smart", "12", "-3", "4"}, 0},
        {"say \"hello there\" // rest", {"say", "hello there"}, 0},
        {"a \"q\\\"uote\" \"b\\\\\"", {"a", "q\"uote", "b\\"}, 0},
        {"  \t\n", {}, 0},
        {"open \"never closed", {"open"}, 1},
    };
    for (const auto &c : cases) {
        int error = 0;
        EXPECT_EQ(read_tokens(c.text, &error), c.tokens) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    int error = 0;
    // Four bytes hold "abc" and a terminator; the remaining "defgh" is dropped, not returned as a
    // second token.
    EXPECT_EQ(read_tokens("abcdefgh", &error, 4), (std::vector<std::string>{"abc"})) << "cut to the buffer";
}

void *host_read(const char *name, uint32_t *size) {
    if (strcmp(name, "known.cfg") != 0)
        return nullptr;
    *size = 5;
    char *buf = static_cast<char *>(malloc(6));
    memcpy(buf, "set a", 6);
    return buf;
}
void *host_alloc(int size) { return calloc(1, static_cast<size_t>(size)); }

TEST(SheetModule, WholeFileTextThroughTheHost) {
    EXPECT_EQ(FS_ReadFileIntoString("known.cfg"), nullptr) << "no host yet";
    // Plain free is paired with both allocators because host_read uses malloc and host_alloc uses
    // calloc.
    const sheet_host_t host{host_read, free, host_alloc, free};
    FS_SetSheetHost(&host);
    char *text = FS_ReadFileIntoString("known.cfg");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "set a");
    FS_FreeString(text);
    EXPECT_EQ(FS_ReadFileIntoString("missing.cfg"), nullptr);
}

int passes() { return 0; }
int fails() { return 3; }
bool stop_now() { return true; }

TEST(MathModule, TestRunnerVerdicts) {
    ASSERT_EQ(Test_Register("qa_alpha_one", passes), 1);
    ASSERT_EQ(Test_Register("qa_alpha_two", passes), 1);
    ASSERT_EQ(Test_Register("qa_beta", fails), 1);
    EXPECT_EQ(Test_Register("qa_beta", passes), 0) << "one test per name";
    testing::internal::CaptureStderr();
    EXPECT_EQ(Test_Run("qa_alpha_*"), 0);
    EXPECT_NE(Test_Run("qa_*"), 0);
    EXPECT_NE(Test_Run("qa_nothing"), 0) << "no matching test is no pass";
    // The failing function returns 3 but the run gives 1, so a run's result is not the test's own
    // return value.
    EXPECT_EQ(Test_Run("*"), 1) << "a wildcard run includes qa_beta";
    Test_SetStop(stop_now);
    EXPECT_NE(Test_Run("qa_alpha_one"), 0) << "a stop before a test ends the run as failed";
    // Clears the hook so that later runs in this process are not stopped.
    Test_SetStop(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("test qa_beta: FAILED\n"), std::string::npos) << err;
}

}  // namespace
