// test_checker.cpp -- records of the static checker across several scripts.
#include <string>
#include <vector>

#include "vesk_test_host.h"

namespace {

using vesk_test::VeskTest;

// Runs vesk_check on short scripts held in memory and compares the errors it records with exact
// lists. Check passes the texts as pointer and length pairs, then turns each stored record into
// one string, so that a failed comparison is easy to read. In those strings scripts are numbered
// from 0 and lines from 1. The scripts of one call share their declarations in the order given,
// which several tests depend on.
class CheckerTest : public VeskTest {};

struct Result {
    int total;
    std::vector<std::string> records;  // "NAME script line name"
};

Result Check(const std::vector<std::string> &texts, int capacity = 64) {
    std::vector<vesk_script_t> scripts;
    // The script entries point into texts rather than copying it, so texts must stay unchanged
    // until vesk_check returns.
    for (const std::string &t : texts) scripts.push_back({t.data(), uint32_t(t.size())});
    std::vector<vesk_check_error_t> records(size_t(capacity) + 1);
    records[size_t(capacity)].code = -1;  // guard: must stay untouched
    testing::internal::CaptureStderr();
    Result r{vesk_check(scripts.data(), int(scripts.size()), records.data(), capacity), {}};
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(records[size_t(capacity)].code, -1);
    // The total may exceed the capacity: with 3 errors and room for 1, only records[0] was filled
    // and may be read.
    for (int i = 0; i < r.total && i < capacity; i++) {
        const vesk_check_error_t &e = records[size_t(i)];
        r.records.push_back(std::string(vesk_checkname(e.code)) + " " + std::to_string(e.script) + " " +
                            std::to_string(e.line) + " " + e.name);
    }
    return r;
}

const std::string kDefinesF = "function f takes integer n returns integer\nreturn n\nendfunction\n";
const std::string kCallsF = "function g takes nothing returns nothing\ncall f(1)\nendfunction\n";

TEST_F(CheckerTest, DeclarationsAreVisibleOnlyAfterThem) {
    Result in_order = Check({kDefinesF, kCallsF});
    EXPECT_EQ(in_order.total, 0) << testing::PrintToString(in_order.records);
    Result reversed = Check({kCallsF, kDefinesF});
    EXPECT_EQ(reversed.total, 1);
    EXPECT_EQ(reversed.records, std::vector<std::string>{"UNDECLARED_IDENTIFIER 0 2 f"});
}

TEST_F(CheckerTest, RecordsEachKindOfError) {
    using V = std::vector<std::string>;
    struct {
        std::string text;
        V records;
    } cases[] = {
        {"type integer extends handle\n", V{"REDEFINITION 0 1 integer"}},
        {"type unit extends widget\n", V{"EXP_TYPE 0 1 widget"}},
        {kDefinesF + "globals\ninteger x = f(1, 2)\ninteger y = __add(1, 2, 3)\nendglobals\n",
         V{"ARG_COUNT 0 5 f"}},
        {"globals\nunit u\ninteger u\nendglobals\n", V{"EXP_TYPE 0 2 unit", "REDEFINITION 0 3 u"}},
        {"function h takes unit u, integer n returns widget\nendfunction\n",
         V{"EXP_TYPE 0 1 unit", "EXP_TYPE 0 1 widget"}},
        {"function h takes integer n returns nothing\n"
         "call h(n)\nif n then\nlocal integer inner = 1\nendif\nset inner = missing\nset n = k[n]\n"
         "local real late\nset late = null\nset h = 1\ncall h(function nope)\ncall nope()\nendfunction\n",
         V{"UNDECLARED_IDENTIFIER 0 6 inner", "UNDECLARED_IDENTIFIER 0 6 missing", "UNDECLARED_IDENTIFIER 0 7 k",
           "UNDECLARED_IDENTIFIER 0 10 h", "UNDECLARED_IDENTIFIER 0 11 nope", "UNDECLARED_IDENTIFIER 0 12 nope"}},
        {"globals\ninteger a = b\nendglobals\nfunction a takes nothing returns nothing\nendfunction\n",
         V{"UNDECLARED_IDENTIFIER 0 2 b", "REDEFINITION 0 4 a"}},
        {"function l takes nothing returns nothing\nlocal foo x = 1\nloop\nexitwhen y\nendloop\nreturn z\nendfunction\n",
         V{"EXP_TYPE 0 2 foo", "UNDECLARED_IDENTIFIER 0 4 y", "UNDECLARED_IDENTIFIER 0 6 z"}},
    };
    for (auto &c : cases) EXPECT_EQ(Check({c.text}).records, c.records) << c.text;
}

TEST_F(CheckerTest, ParseFailureGivesOneRecordAndLaterScriptsAreChecked) {
    Result r = Check({"function f takes nothing returns nothing\nloop\nendfunction\n", kCallsF});
    EXPECT_EQ(r.records, (std::vector<std::string>{"EXP_ENDLOOP 0 3 ", "UNDECLARED_IDENTIFIER 1 2 f"}));
}

TEST_F(CheckerTest, CapacityLimitsRecordsNotTheCount) {
    Result r = Check({"globals\nx a\ny b\nz c\nendglobals\n"}, 1);
    // All three unknown types are counted although only the first has room to be stored.
    EXPECT_EQ(r.total, 3);
    EXPECT_EQ(r.records, std::vector<std::string>{"EXP_TYPE 0 2 x"});
    EXPECT_EQ(Check({}, 1).total, 0);
}

TEST_F(CheckerTest, NamesOfCodes) {
    EXPECT_STREQ(vesk_checkname(0), "SYNTAX");
    EXPECT_STREQ(vesk_checkname(10), "UNDECLARED_IDENTIFIER");
    EXPECT_STREQ(vesk_checkname(13), "UNKNOWN");
    // 13 is the last code with a name; both ends outside the range give null.
    EXPECT_EQ(vesk_checkname(14), nullptr);
    EXPECT_EQ(vesk_checkname(-1), nullptr);
}

TEST_F(CheckerTest, ScriptsNeedNoTerminatingNul) {
    std::string text = kDefinesF + "garbage after the length";
    // The length covers only the three lines of kDefinesF, so the checker must stop there although
    // the buffer goes on.
    vesk_script_t script{text.data(), uint32_t(kDefinesF.size())};
    vesk_check_error_t record{};
    EXPECT_EQ(vesk_check(&script, 1, &record, 1), 0);
}

}  // namespace
