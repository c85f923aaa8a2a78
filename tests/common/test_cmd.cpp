// Commands: tokenising, line splitting, wait, overflow, defer, registration and dispatch.
#include "tests/common/cmd_recorder.h"
#include "common/cmd.h"
#include "common/cvar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text goes through the tokenizer and the command buffer, and what ran is read back from
// `recorded`, to which the "rec" command appends its arguments on each run. SetUp empties the
// buffer and the record before each test, while commands and cvars registered for the suite live
// on, so a name added by one test stays until it is removed. The usual path is Cbuf_AddText or
// Cbuf_InsertText, then Cbuf_Execute, then a comparison with `recorded`. Messages on stderr are
// compared whole in most places, so their wording is part of what is checked.
class CmdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Cmd_Init();
        Cvar_Init();
        Cmd_AddCommand("rec", Record_f);
    }
    void SetUp() override {
        Cbuf_Init();
        recorded.clear();
    }
    // Returns copies of the arguments, so a test can keep one result while it tokenises further
    // lines. Some tests call it only to load Cmd_Argv and Cmd_ArgsFrom.
    std::vector<std::string> tokens(const std::string &line) {
        Cmd_TokenizeString(line.c_str());
        std::vector<std::string> out;
        for (int i = 0; i < Cmd_Argc(); ++i)
            out.emplace_back(Cmd_Argv(i));
        return out;
    }
};


// Inside quotes a backslash is dropped only before a quote or another backslash, so "f\g" keeps
// its own. Outside quotes "//" ends the line even in the middle of a word, while a single slash is
// ordinary. A quote that does not start an argument is an ordinary character too, which is why
// ab"cd ef gives two arguments.
TEST_F(CmdTest, TokenisesQuotesEscapesAndComments) {
    const struct {
        const char *line;
        Args expected;
    } cases[] = {
        {"set a \"x;y\"", {"set", "a", "x;y"}},
        {"a \"b\\\"c\" \"d\\\\e\" \"f\\g\"", {"a", "b\"c", "d\\e", "f\\g"}},
        {"a // the rest is a comment", {"a"}},
        {"a//b c", {"a"}},
        {"a/b c", {"a/b", "c"}},
        {"\"\" x", {"", "x"}},
        {"ab\"cd ef", {"ab\"cd", "ef"}},
        {"a \"open to the end", {"a", "open to the end"}},
        {"\"x // y\" z", {"x // y", "z"}},
        {" \t\v\f\r a\r\nb ", {"a", "b"}},
        {"", {}},
        {"   ", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens(c.line), c.expected) << c.line;
}

TEST_F(CmdTest, LimitsArgumentLengthAndCount) {
    // A word over the limit is split, not cut: 1500 characters become 1023 and the remaining 477
    // as an argument of its own.
    const Args split = tokens(std::string(1500, 'x'));
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].size(), 1023u);
    EXPECT_EQ(split[1].size(), 477u);

    // At exactly the limit the closing quote still has to be consumed; left over, it would open a
    // new quoted argument and swallow " tail".
    const Args quoted = tokens("\"" + std::string(1023, 'q') + "\" tail");
    ASSERT_EQ(quoted.size(), 2u) << "a quoted argument of exactly 1023 characters keeps its closing quote";
    EXPECT_EQ(quoted[1], "tail");

    std::string words;
    for (int i = 0; i < 65; ++i)
        words += "w" + std::to_string(i) + " ";
    // The words run from w0 to w64; the table holds 64, so w64 is dropped. An index outside the
    // table gives an empty string, not null.
    const Args many = tokens(words);
    ASSERT_EQ(many.size(), 64u);
    EXPECT_EQ(many.back(), "w63");
    EXPECT_STREQ(Cmd_Argv(64), "");
    EXPECT_STREQ(Cmd_Argv(-1), "");

    // The text from an argument on is rebuilt with single spaces, so the original spacing between
    // b and c is gone.
    tokens("a  b   c");
    EXPECT_STREQ(Cmd_ArgsFrom(1), "b c");
}

// In the third case the comment starts at "//" and reaches to the newline, so the semicolon inside
// it separates nothing and "rec y" never runs. Several cases end without a newline, and their last
// line runs all the same. Empty lines between semicolons record nothing.
TEST_F(CmdTest, SplitsLinesAtNewlinesAndUnquotedSemicolons) {
    const struct {
        const char *text;
        std::vector<Args> expected;
    } cases[] = {
        {"rec a;rec b\n", {{"rec", "a"}, {"rec", "b"}}},
        {"rec \"a;b\"\n", {{"rec", "a;b"}}},
        {"rec http://x;rec y\nrec z", {{"rec", "http:"}, {"rec", "z"}}},
        // an escaped quote does not close the quotes, so the semicolon stays inside
        {"rec \"a\\\";rec b\"", {{"rec", "a\";rec b"}}},
        // an escaped backslash before the closing quote does not escape the quote
        {"rec \"a\\\\\";rec b", {{"rec", "a\\"}, {"rec", "b"}}},
        {";;rec x;", {{"rec", "x"}}},
    };
    for (const auto &c : cases) {
        recorded.clear();
        Cbuf_AddText(c.text);
        Cbuf_Execute();
        EXPECT_EQ(recorded, c.expected) << c.text;
        EXPECT_EQ(Cbuf_PendingSize(), 0u);
    }
}

// With "wait 3" the first call runs the wait itself, the second and third leave "rec x" pending
// and the fourth runs it. A count that is no number is reported and taken as one, so the next call
// goes on.
TEST_F(CmdTest, WaitDelaysTheRestByCalls) {
    Cbuf_AddText("wait 3;rec x\n");
    Cbuf_Execute();
    Cbuf_Execute();
    Cbuf_Execute();
    EXPECT_TRUE(recorded.empty()) << "the first two calls after the wait only count down";
    Cbuf_Execute();
    EXPECT_EQ(recorded.size(), 1u);

    recorded.clear();
    testing::internal::CaptureStderr();
    Cbuf_AddText("wait nope;rec y\n");
    Cbuf_Execute();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wait: nope is no number of frames; waiting one\n");
    EXPECT_TRUE(recorded.empty());
    Cbuf_Execute();
    EXPECT_EQ(recorded.size(), 1u);

    Cbuf_AddText("wait 5\n");
    Cbuf_Execute();
    // A count left standing here would hold up text added later, which has nothing to do with this
    // wait.
    EXPECT_EQ(cmd_wait, 0) << "a wait as the last pending line leaves nothing behind";
}

TEST_F(CmdTest, OverflowKeepsPendingTextAndLongLinesAreSkipped) {
    // "rec kept\n" takes 9 bytes, so this text is exactly as long as the free room of 131072 - 9 =
    // 131063 bytes. It is still refused: text has to be shorter than the free room. Both calls
    // drop the new text whole and leave the pending 9 bytes alone.
    const std::string big(CMD_TEXT_SIZE - 9, 'x');
    Cbuf_AddText("rec kept\n");
    testing::internal::CaptureStderr();
    Cbuf_AddText(big.c_str());
    Cbuf_InsertText(big.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cbuf_AddText: overflow: 131063 bytes, 131063 free\n"
              "Cbuf_InsertText: overflow: 131063 bytes, 131063 free\n");
    EXPECT_EQ(Cbuf_PendingSize(), 9u);

    // Inserted text goes in front of "rec kept" and runs as a line of its own although it has no
    // newline.
    Cbuf_InsertText("rec first");
    const std::string longLine = "rec " + std::string(1100, 'y') + "\nrec after\n";
    Cbuf_AddText(longLine.c_str());
    testing::internal::CaptureStderr();
    Cbuf_Execute();
    const std::string err = testing::internal::GetCapturedStderr();
    // The line counts 4 + 1100 = 1104 bytes, and the message quotes its first 48: "rec " and 44
    // letters. Only this line is skipped; "rec after" behind it still runs.
    EXPECT_EQ(err, "Cbuf_Execute: a line of 1104 bytes, more than 1023, not run: rec " + std::string(44, 'y') + "\n");
    EXPECT_EQ(recorded, (std::vector<Args>{{"rec", "first"}, {"rec", "kept"}, {"rec", "after"}}));
}

TEST_F(CmdTest, AppendsAfterManyExecutedLinesStayInOrder) {
    // The window of pending text slides back when an append would run off the end.
    for (int round = 0; round < 40; ++round) {
        // Each round adds a little over 5000 bytes, about 200000 in all against a buffer of
        // 131072, so the rounds succeed only if the room of executed lines is used again. The
        // blank rest of the text records nothing, which leaves one record a round.
        const std::string text = "rec " + std::to_string(round) + ";" + std::string(5000, ' ') + "\n";
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    }
    ASSERT_EQ(recorded.size(), 40u);
    EXPECT_EQ(recorded[39][1], "39");
}

// Cbuf_CopyToDefer moves the pending text out of the buffer, and Cbuf_InsertFromDefer puts it back
// in front of what was added meanwhile. Only one text is held: a second copy discards the first
// with a message, and Cbuf_ClearDefer then discards the second. "rec one\n" and "rec two\n" are 8
// bytes each.
TEST_F(CmdTest, DeferHoldsTextUntilInserted) {
    Cbuf_AddText("rec later\n");
    Cbuf_CopyToDefer();
    EXPECT_EQ(Cbuf_PendingSize(), 0u);
    Cbuf_AddText("rec pending\n");
    Cbuf_InsertFromDefer();
    Cbuf_Execute();
    EXPECT_EQ(recorded, (std::vector<Args>{{"rec", "later"}, {"rec", "pending"}}));

    Cbuf_AddText("rec one\n");
    Cbuf_CopyToDefer();
    Cbuf_AddText("rec two\n");
    testing::internal::CaptureStderr();
    Cbuf_CopyToDefer();
    Cbuf_ClearDefer();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cbuf_ClearDefer: discarded 8 bytes for canceled loading\n"
              "Cbuf_ClearDefer: discarded 8 bytes for canceled loading\n");
    EXPECT_EQ(cmd_defer_size, 0u);
}

// File text past the buffer's free room runs whole and in order, also across a wait, a defer
// and a line that could never fit; text appended meanwhile runs after it.
TEST_F(CmdTest, FileTextLargerThanTheBufferRunsWholeInOrder) {
    std::string file;
    Args expected_numbers;
    for (int i = 0; file.size() < 300 * 1024; ++i) {
        file += "rec " + std::to_string(i) + (i == 2000 ? "\nwait\n" : "\n");
        expected_numbers.push_back(std::to_string(i));
        if (i == 4000)
            file += std::string(CMD_TEXT_SIZE + 10, 'x') + "\n";  // one line longer than the buffer
    }
    // Reduces each record to the argument after the command name, which is the line's number or
    // its word.
    auto numbers = [] {
        Args out;
        for (const Args &a : recorded)
            out.push_back(a.size() > 1 ? a[1] : a[0]);
        return out;
    };
    for (bool defer : {false, true}) {
        SCOPED_TRACE(defer);
        Cbuf_Init();
        recorded.clear();
        Cbuf_AddText("rec first\n");
        Cbuf_AddFileText(file.data(), file.size());
        // Appended while much of the file text cannot be in the buffer yet; it must still run
        // after the last line of the file.
        Cbuf_AddText("rec last\n");
        if (defer) {
            Cbuf_CopyToDefer();
            Cbuf_AddText("rec pending\n");
            Cbuf_InsertFromDefer();
        }
        testing::internal::CaptureStderr();
        Cbuf_Execute();
        const size_t before_wait = recorded.size();
        Cbuf_Execute();
        const std::string err = testing::internal::GetCapturedStderr();
        // "first" and the numbers 0 to 2000 make 1 + 2001 = 2002 records. The second call must
        // then run all the rest.
        EXPECT_EQ(before_wait, 2002u) << "the wait stops the first call";
        // Searching backwards from position 0 matches only at the start, so this tests for a
        // prefix. The length is 131072 + 10 = 131082 bytes.
        EXPECT_EQ(err.rfind("Cbuf_Execute: a line of 131082 bytes, more than 1023, not run: xxx", 0), 0u) << err;
        Args expected{"first"};
        expected.insert(expected.end(), expected_numbers.begin(), expected_numbers.end());
        expected.push_back("last");
        if (defer)
            expected.push_back("pending");
        EXPECT_EQ(numbers(), expected);
        EXPECT_EQ(Cbuf_PendingSize(), 0u);
    }
}

TEST_F(CmdTest, RegistrationKeepsTheFirstAndDispatchFallsBack) {
    testing::internal::CaptureStderr();
    Cmd_AddCommand("rec", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cmd_AddCommand: rec already defined\n");
    // Shows that the refused registration left the first handler in place: a null one would have
    // recorded nothing.
    Cmd_ExecuteString("rec still");
    EXPECT_EQ(recorded.size(), 1u);

    // A command without a handler is run as "cmd <line>".
    Cmd_AddCommand("cmd", Record_f);
    Cmd_AddCommand("srv_only", nullptr);
    Cmd_ExecuteString("srv_only a b");
    EXPECT_EQ(recorded.back(), (Args{"cmd", "srv_only", "a", "b"}));
    // Has to be removed before it is added again without a handler, because Cmd_AddCommand keeps
    // the first registration of a name.
    Cmd_RemoveCommand("cmd");

    // ...and a handler-less "cmd" does not rewrite itself for ever.
    Cmd_AddCommand("cmd", nullptr);
    testing::internal::CaptureStderr();
    Cmd_ExecuteString("cmd x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown command \"cmd\"\n");
    Cmd_RemoveCommand("cmd");
    Cmd_RemoveCommand("srv_only");
    EXPECT_FALSE(Cmd_Exists("srv_only"));

    testing::internal::CaptureStderr();
    Cmd_ExecuteString("+frobnicate now");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown command \"+frobnicate\"\n");
}

// Matching ignores case, so "QA_Z" finds both names. The result takes its letters from qa_zetatwo,
// the newer one, and ends after seven characters, where "t" meets "O". Without a match the output
// is set to an empty string, so no earlier result is left in it.
TEST_F(CmdTest, CompletionCountsAndFindsTheCommonPrefix) {
    Cmd_AddCommand("qa_ZetaOne", Record_f);
    Cmd_AddCommand("qa_zetatwo", Record_f);
    char out[64];
    EXPECT_EQ(Cmd_CompleteCommand("QA_Z", out, sizeof(out), false), 2u);
    EXPECT_STREQ(out, "qa_zeta") << "the newest name's letters, cut where a later one differs";
    EXPECT_EQ(Cmd_CompleteCommand("qa_nothing", out, sizeof(out), false), 0u);
    EXPECT_STREQ(out, "");
}

}  // namespace
