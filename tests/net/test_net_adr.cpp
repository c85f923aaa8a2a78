// Address text forms and comparison: the forms players type and the forms the engine prints.
#include <gtest/gtest.h>

#include <string>

#include "common/net.h"

namespace {

TEST(NetAdr, TextForms) {
    // Upper and lower case are mixed so that the first row shows the id being folded to lower
    // case. It is 32 digits long; the rows below make it one shorter, one longer, and 32 long with
    // a bad digit.
    const std::string hex32 = "0123456789ABCDEF0123456789abcdef";
    const struct {
        std::string text;
        bool ok;
        const char *printed;  // NET_AdrToString of the result
    } cases[] = {
        {"eos:" + hex32, true, "eos:0123456789abcdef0123456789abcdef"},
        {"eos:" + hex32.substr(1), false, nullptr},
        {"eos:" + hex32 + "0", false, nullptr},
        {"eos:g" + hex32.substr(1), false, nullptr},
        {"localhost", true, "loopback"},
        {"localhost:27911", true, "127.0.0.1:27911"},
        {"10.0.0.1", true, "10.0.0.1:27910"},
        {"192.168.1.20:65535", true, "192.168.1.20:65535"},
        {"10.0.0.1:0", false, nullptr},
        {"10.0.0.1:65536", false, nullptr},
        {"10.0.0.1:12ab", false, nullptr},
        {"10.0.0.1:", false, nullptr},
    };
    for (const auto &c : cases) {
        netadr_t adr;
        // Refused rows write to stderr. The text is thrown away here, because the next test checks
        // the wording.
        testing::internal::CaptureStderr();
        const bool ok = NET_StringToAdr(c.text.c_str(), PORT_SERVER, &adr);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.text;
        // adr is read after a success alone: it starts uninitialised, and refused rows have no
        // printed form to compare.
        if (ok && c.printed) {
            EXPECT_STREQ(NET_AdrToString(&adr), c.printed) << c.text;
        }
    }
    netadr_t adr;
    // A null text and a null result pointer both count as a refusal.
    EXPECT_FALSE(NET_StringToAdr(nullptr, PORT_SERVER, &adr));
    EXPECT_FALSE(NET_StringToAdr("localhost", PORT_SERVER, nullptr));
}

TEST(NetAdr, RefusalsSayWhy) {
    netadr_t adr;
    testing::internal::CaptureStderr();
    // The .invalid top-level domain is reserved and never resolves, so this failure does not
    // depend on the network.
    EXPECT_FALSE(NET_StringToAdr("no-such-host.invalid", PORT_SERVER, &adr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NET_StringToAdr: failed to resolve \"no-such-host.invalid\"\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NET_StringToAdr("10.0.0.1:70000", PORT_SERVER, &adr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "NET_StringToAdr: invalid port \"70000\" (1..65535)\n");
    // A default port out of range is refused too, never wrapped (70000 would become 4464).
    testing::internal::CaptureStderr();
    EXPECT_FALSE(NET_StringToAdr("10.0.0.1", 70000, &adr));
    EXPECT_FALSE(NET_StringToAdr("10.0.0.1", 0, &adr));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "NET_StringToAdr: invalid port \"70000\" (1..65535)\nNET_StringToAdr: invalid port \"0\" (1..65535)\n");
    EXPECT_TRUE(NET_StringToAdr("10.0.0.1:27911", 70000, &adr));  // an explicit port needs no default
    EXPECT_TRUE(NET_StringToAdr("localhost", 0, &adr));           // loopback has no port
}

TEST(NetAdr, PrintedFormsRotateThroughFourBuffers) {
    netadr_t a, b;
    ASSERT_TRUE(NET_StringToAdr("1.2.3.4:5", PORT_SERVER, &a));
    ASSERT_TRUE(NET_StringToAdr("6.7.8.9:10", PORT_SERVER, &b));
    const char *first = NET_AdrToString(&a);
    // Elements of a braced list are evaluated left to right, so these are calls two, three and
    // four, each with a buffer of its own.
    const char *held[3] = {NET_AdrToString(&b), NET_AdrToString(nullptr), NET_AdrToString(&b)};
    EXPECT_STREQ(first, "1.2.3.4:5");  // four results are held at once
    EXPECT_STREQ(held[1], "0.0.0.0:0");
    // Called for its side effect: it is the fifth call, so it overwrites the text that first
    // points to.
    NET_AdrToString(&b);
    EXPECT_STREQ(first, "6.7.8.9:10");  // the fifth call reused the first buffer
    netadr_t broadcast = a;
    broadcast.type = NA_BROADCAST;
    EXPECT_STREQ(NET_AdrToString(&broadcast), "1.2.3.4:5");
}

TEST(NetAdr, Compare) {
    netadr_t a, b, loop1, loop2, peer1, peer2;
    ASSERT_TRUE(NET_StringToAdr("1.2.3.4:5", PORT_SERVER, &a));
    ASSERT_TRUE(NET_StringToAdr("1.2.3.4:6", PORT_SERVER, &b));
    ASSERT_TRUE(NET_StringToAdr("localhost", PORT_SERVER, &loop1));
    loop2 = loop1;
    loop2.port = 99;  // ignored for loopback
    // Default port 0 is accepted because a peer id carries no port.
    ASSERT_TRUE(NET_StringToAdr("eos:00000000000000000000000000000001", 0, &peer1));
    ASSERT_TRUE(NET_StringToAdr("eos:00000000000000000000000000000002", 0, &peer2));
    EXPECT_TRUE(NET_CompareAdr(&a, &a));
    EXPECT_FALSE(NET_CompareAdr(&a, &b));
    EXPECT_TRUE(NET_CompareAdr(&loop1, &loop2));
    EXPECT_FALSE(NET_CompareAdr(&loop1, &a));
    EXPECT_FALSE(NET_CompareAdr(&peer1, &peer2));
    EXPECT_TRUE(NET_CompareAdr(&peer1, &peer1));
    EXPECT_FALSE(NET_CompareAdr(&a, nullptr));
    netadr_t odd = a;
    // Type 7 is not a kind the comparison knows, so the address does not even equal itself.
    odd.type = 7;
    EXPECT_FALSE(NET_CompareAdr(&odd, &odd));
}

}  // namespace
