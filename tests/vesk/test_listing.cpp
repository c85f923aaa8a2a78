// test_listing.cpp -- listing lines of types, functions and globals, and buffer limits.
#include <cstring>
#include <string>

#include "vesk_test_host.h"
#include "vesk_tree.h"

namespace {

using vesk_test::Parse;
using vesk_test::Parsed;
using vesk_test::VeskTest;

// Checks the assembler-like listing that VM_Compile writes into the shared vmBuffers. Compile
// parses a source, which must succeed, and runs the compiler on its tree; the tests then read the
// buffers by index. Index 0 receives the declarations, 1 the storage of globals and 3 the code of
// their initializers. Since the buffers are shared, they show the latest compilation only.
class ListingTest : public VeskTest {};

std::string Buffer(int i) { return vmBuffers[i].data; }

void Compile(const std::string &source) {
    Parsed p;
    Parse(source, p);
    ASSERT_FALSE(p.error) << p.err;
    // The 7 is a stale count that VM_Compile has to reset to 0, while the size 123 must come back
    // unchanged.
    vm_buffer_t out{nullptr, 7, 123};
    EXPECT_EQ(VM_Compile(&out, p.tokens), &out);
    EXPECT_EQ(out.data, vmBuffers[0].data);
    EXPECT_EQ(out.writecount, 0u);
    EXPECT_EQ(out.buffersize, 123u);
}

TEST_F(ListingTest, TypeNativeAndInitializedGlobal) {
    Compile(vesk_test::ReadScript("listing.j"));
    EXPECT_EQ(Buffer(0), "_unit:\n\t.quad _handle\n\t.quad 0\n\t.asciz \"unit\"\n\t.native Foo\n\t.globl _x\n");
    EXPECT_EQ(Buffer(1), "_x:\n\t.quad 0\n\t.quad _integer\n");
    EXPECT_EQ(Buffer(2), "");
    EXPECT_EQ(Buffer(3), "\tpushi 5\n\tstr _x\n");
}

TEST_F(ListingTest, InitializerCode) {
    Compile(
        "function f takes nothing returns nothing\nendfunction\n"
        "globals\n"
        "integer a = f(1, 2)\n"
        "real r = g(1.5, h(true), \"s\", 'abcd', v, $ff, 0x10, 0755)\n"
        "boolean b = x and y\n"
        "integer u\n"
        "endglobals\n");
    EXPECT_EQ(Buffer(0), "\t.globl f\n\t.globl _a\n\t.globl _r\n\t.globl _b\n\t.globl _u\n");
    // Arguments are pushed left to right before the call, and the number after bl is the argument
    // count: f(1, 2) ends in 2.
    EXPECT_EQ(Buffer(3),
              "\tpushi 1\n\tpushi 2\n\tbl _f, 2\n\tstr _a\n"
              "\tpushf 1.500000\n\tpushb 1\n\tbl _h, 1\n\tpushi 0\n\tpushi 0\n\tpushi 755\n\tbl _g, 8\n\tstr _r\n"
              "\tstr _b\n");
    Compile("globals\ninteger z\nendglobals\n");  // a second listing starts from empty buffers
    EXPECT_EQ(Buffer(0), "\t.globl _z\n");
    EXPECT_EQ(Buffer(3), "");
}

TEST_F(ListingTest, OtherTopLevelKindsAreReported) {
    // Built by hand to put a literal at top level, so the test also frees it.
    vesk_token_t *literal = alloc_token(VESK_TOKEN_INTEGER);
    vm_buffer_t out{};
    testing::internal::CaptureStderr();
    VM_Compile(&out, literal);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't evaluate t of type 9\n");
    EXPECT_EQ(Buffer(0), "");
    VESK_FreeTokens(literal);
}

TEST_F(ListingTest, FullBuffersCutAndStayTerminated) {
    char storage[16];
    std::memset(storage, 0, sizeof storage);
    // VM_Write ends each line with a newline, so abc takes 4 of the 16 bytes. One byte is reserved
    // for the terminator, which leaves 11 characters for the second write and none for the third.
    vm_buffer_t small{storage, 0, sizeof storage};
    VM_Write(&small, "abc");
    VM_Write(&small, "%s", "0123456789xyz");
    VM_Write(&small, "more");
    EXPECT_EQ(small.writecount, 15u);
    EXPECT_EQ(std::string(storage), "abc\n0123456789x");

    std::string source = "globals\n";
    const std::string name(40, 'n');
    // Names of over 40 characters, 30000 times, come to more than 1.2 million characters, enough
    // to overrun the buffers.
    for (int i = 0; i < 30000; i++) source += "integer " + name + std::to_string(i) + " = 1\n";
    Compile(source + "endglobals\n");
    EXPECT_EQ(std::strlen(vmBuffers[0].data), size_t(vmBuffers[0].buffersize - 1));
    EXPECT_EQ(std::strlen(vmBuffers[1].data), size_t(vmBuffers[1].buffersize - 1));
    EXPECT_EQ(Buffer(0).rfind("\t.globl _", 0), 0u);
}

}  // namespace
