// test_eval_append.cpp -- texts built by `set s = s + ...`, which grow in place: the result must
// be what joining and folding each time gives, whatever mix of escapes, copies and calls.
#include <string>

#include "vesk_test_host.h"

namespace {

class AppendTest : public vesk_test::VeskStateTest {
protected:
    std::string Call(const char *name) {
        if (vesk_callbyname(state_, name, 0) != 1) return "<no result>";
        std::string text = vesk_checkstring(state_, -1);
        vesk_popboolean(state_);
        return text;
    }
};

TEST_F(AppendTest, GrownTextsMatchJoiningEachTime) {
    std::string script =
        "globals\n string kept = \"\"\n string saved = \"\"\nendglobals\n"
        "function plain takes nothing returns string\n local string s = \"\"\n local integer i = 0\n"
        " loop\n  exitwhen i == 300\n  set s = s + \"ab\"\n  set i = i + 1\n endloop\n return s\nendfunction\n"
        // A copy taken while growing keeps its text; a backslash pair is folded again at each join.
        "function mixed takes nothing returns string\n local string s = \"x\"\n local string t\n"
        " local string q = \"\\\\\\\\\"\n"
        " set s = s + s\n set t = s\n set s = s + \"y\"\n set s = s + q\n set s = s + \"\\\"\"\n"
        " set s = s + \"z\"\n return t + \"|\" + s\nendfunction\n"
        // A global grown over two calls, and read between them.
        "function grow takes nothing returns string\n set kept = kept + \"k\"\n set saved = kept\n"
        " set kept = kept + \"m\"\n return kept + saved\nendfunction\n";
    ASSERT_TRUE(vesk_dobuffer(state_, script.data()));
    std::string expected;
    for (int i = 0; i < 300; i++) expected += "ab";
    EXPECT_EQ(Call("plain"), expected);
    // q pushes two backslashes, which joining folds to one; the literal "\"" pushes a quote, and
    // joining it after that backslash folds the pair to a quote alone.
    EXPECT_EQ(Call("mixed"), "xx|xxy\"z");
    EXPECT_EQ(Call("grow"), "kmk");
    EXPECT_EQ(Call("grow"), "kmkmkmk");
}

}  // namespace
