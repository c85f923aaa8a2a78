// The URL host filter alone, and in front of real requests: a refused URL never reaches the
// server, and libcurl's reading of a URL must agree with the filter's.
#include <string>

#include "client/front/upd_url.h"
#include "common/common.h"
#include "tests/https/https_fixture.h"

namespace {

// Tests the filter at three depths. The UrlFilterText tests call it directly and need no server;
// the UrlFilter tests send URLs through HTTP_Get and watch the server's log, which must stay
// unchanged for a refused one. The last test replaces the filter with one that accepts everything,
// so that the check made on libcurl's parsed URL has to do the refusing alone.
class UrlFilter : public HttpsFixture {};

std::string Upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

// The host has to match a list entry as a whole, apart from case: example.test.evil is too long
// and example.tes too short. A user name or a port, even an empty one after the colon, is refused
// although the host itself is listed.
TEST(UrlFilterText, FiveRulesOverAGivenList) {
    const std::string h255(255, 'h'), h256(256, 'h');
    // The array borrows the text of h255 and h256, so both strings must outlive it.
    const char *const hosts[] = {"example.test", h255.c_str(), h256.c_str()};
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://example.test", true},
        {"https://example.test/", true},
        {"https://example.test?q", true},
        {"https://example.test#f", true},
        {"https://EXAMPLE.Test/x", true},
        {"https://example.test/\xc3\xa9", true},  // bytes above 127 are not control bytes
        {"HTTPS://example.test/x", false},      // the scheme's case is exact
        {"http://example.test/x", false},
        {"https:/example.test/x", false},
        {"https:///x", false},
        {"https://", false},
        {"https://u@example.test/x", false},
        {"https://example.test:443/x", false},
        {"https://example.test:/x", false},
        {"https://example.test.evil/x", false},
        {"https://evil/example.test", false},
        {"https://example.tes/x", false},
        {"https://example.test/a b", false},
        {"https://example.test/a\tb", false},
        {"https://example.test/\x01", false},
        {"https://example.test/\x7f", false},
        {"https://example.test\\@evil/x", false},
        {"https://" + h255 + "/x", true},
        {"https://" + h256 + "/x", false},  // listed, but longer than any host a URL may carry
    };
    for (const Case &c : cases) EXPECT_EQ(UPD_UrlHostIn(c.url.c_str(), hosts, 3), c.allowed) << c.url;
    // The count decides, not the array: with 0 entries a URL allowed above is refused.
    EXPECT_FALSE(UPD_UrlHostIn("https://example.test/", hosts, 0));
    EXPECT_FALSE(UPD_UrlHostIn(nullptr, hosts, 3));
}

TEST(UrlFilterText, ConfiguredAddressesPassTheDefaultFilter) {
    for (const char *host : upd_hosts) EXPECT_TRUE(UPD_UrlAllowed((std::string("https://") + host + "/").c_str())) << host;
    EXPECT_TRUE(UPD_UrlAllowed(upd_manifest_url)) << upd_manifest_url;
    // The base is checked with a path joined to it. An address moved to a host that is missing
    // from upd_hosts fails in this test.
    EXPECT_TRUE(UPD_UrlAllowed((std::string(upd_download_base) + "/v0.4.0/quillmoor.tar.gz").c_str())) << upd_download_base;
    EXPECT_TRUE(UPD_UrlAllowed((std::string(upd_releases_page) + "/tag/v0.4.0").c_str())) << upd_releases_page;
    EXPECT_FALSE(UPD_UrlAllowed("https://evil.invalid/"));
    EXPECT_EQ(std::string(HTTP_UserAgent()), std::string("Quillmoor/") + QLM_VERSION + " (+" + upd_project_page + ")");
}

TEST_F(UrlFilter, RefusedAddressesNeverReachTheServer) {
    const std::string host = upd_hosts[0];
    const std::string refused[] = {
        "http://" + host + "/x",
        "https://u@" + host + "/x",
        "https://" + host + ":443/x",
        "https://" + host + "/a b",
        "https://" + host + "/\x7f",
        "https://" + std::string(256, 'a') + "/x",
        "https:///x",
    };
    const size_t logged = Server().Log().size();
    for (const std::string &url : refused) {
        const Fetched f = Fetch(url);
        EXPECT_FALSE(f.ok) << url;
        EXPECT_EQ(f.error, "refused to reach " + url.substr(0, 200)) << url;
    }
    EXPECT_EQ(Server().Log().size(), logged);
}

TEST_F(UrlFilter, HostInCapitalsIsAccepted) {
    // Only the host is raised to capitals, since the path and query must arrive unchanged.
    const std::string url = "https://" + Upper(upd_hosts[1]) + "/x?y";
    const Fetched f = Fetch(url);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.body, "hello from the test server\n");
    const auto log = Server().Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().path, "/x?y");
}

// A caller's filter may be loose; the library's own reading still has to agree.
TEST_F(UrlFilter, LibraryReadingRefusesWhatALooseFilterLetsThrough) {
    const std::string host = upd_hosts[0];
    struct Case {
        std::string url, error;
    } cases[] = {
        {"https://u@" + host + "/x", "refused to reach "},
        {"https://u:p@" + host + "/x", "refused to reach "},
        {"https://" + host + ":8443/x", "refused to reach "},
        {"http://" + host + "/x", "refused to reach "},
        {"ftp://" + host + "/x", "refused to reach "},
        {"HTTPS://" + host + "/x", "refused to reach "},
        {"https://" + host + "/a b", "cannot read the address "},
        {"not a url", "cannot read the address "},
    };
    const size_t logged = Server().Log().size();
    for (const Case &c : cases) {
        std::vector<char> buffer(64);
        http_request_t r = Request(buffer.data(), buffer.size());
        // A lambda without captures converts to the plain function pointer that the request takes.
        r.url_allowed = [](const char *) { return true; };
        const Fetched f = Fetch(c.url, r);
        EXPECT_FALSE(f.ok) << c.url;
        // A URL that cannot be parsed gives "cannot read"; one that parses but has the wrong
        // scheme, a user name or a port gives "refused". These URLs are short enough to be quoted
        // whole.
        EXPECT_EQ(f.error, c.error + c.url) << c.url;
    }
    EXPECT_EQ(Server().Log().size(), logged);
}

}  // namespace
