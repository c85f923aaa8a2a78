// https_fixture.h -- the loopback TLS server shared by one suite of the HTTPS client's tests,
// with every request routed to it, and a small driver for one HTTP_Get into a memory sink.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/front/http_client.h"
#include "client/front/http_seam.h"
#include "client/front/upd_url.h"
#include "tests/support/tls_server.h"

// Keeps one TLS server per suite and steers HTTP_Get to it for the length of each test.
// SetUpTestSuite starts the server, SetUp sets the route and TearDown clears it, so a test may
// reroute freely. The server's request log lives as long as the suite, which is why tests compare
// its size before and after a call.
inline std::vector<std::string> TestHosts() {
    std::vector<std::string> hosts(upd_hosts, upd_hosts + UPD_HOST_COUNT);
    hosts.push_back("evil.invalid");
    return hosts;
}

struct Fetched {
    bool ok = false;
    std::string error;
    std::string body;  // the memory sink up to its NUL
    uint64_t length = 0, content_length = 0;
};

class HttpsFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<qlm_test::TlsTestServer>();
        std::string why;
        if (!server_->Start(TestHosts(), &why)) {
            // Leaves the pointer null, so that SetUp's assertion stops a test before it asks a
            // server that never started for its port.
            server_.reset();
            FAIL() << why;
        }
    }
    static void TearDownTestSuite() {
        HTTP_TestRoute(0, nullptr);
        server_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(server_) << "no TLS test server";
        RouteTo(server_->port());
    }
    void TearDown() override { HTTP_TestRoute(0, nullptr); }

    static void RouteTo(int port) { HTTP_TestRoute(port, server_->ca_file().c_str()); }
    static qlm_test::TlsTestServer &Server() { return *server_; }
    static std::string Url(const std::string &path, int host = 0) {
        return std::string("https://") + upd_hosts[host] + path;
    }
    static http_request_t Request(char *buffer, uint64_t capacity) {
        // Zeroing leaves the file sink, progress, cancel and filter fields unset; a test fills in
        // those it needs.
        http_request_t r{};
        r.buffer = buffer;
        r.capacity = capacity;
        r.connect_timeout = 5;
        r.receive_timeout = 5;
        return r;
    }
    static Fetched Fetch(const std::string &url, http_request_t r) {
        Fetched f;
        // A failure that writes no message shows up as this text.
        char error[256] = "untouched";
        f.ok = HTTP_Get(url.c_str(), &r, error, sizeof error);
        f.error = f.ok ? "" : error;
        // A body with a zero byte inside is cut there, so compare length for binary data. A file
        // sink leaves body empty.
        if (r.buffer && r.capacity) f.body.assign(r.buffer, strnlen(r.buffer, r.capacity));
        f.length = r.length;
        f.content_length = r.content_length;
        return f;
    }
    static Fetched Fetch(const std::string &url, uint64_t capacity = 1 << 20) {
        // The X filling exposes a missing NUL, and the spare byte gives capacity 0 a real pointer.
        std::vector<char> buffer(capacity ? capacity : 1, 'X');
        return Fetch(url, Request(buffer.data(), capacity));
    }

    static inline std::unique_ptr<qlm_test::TlsTestServer> server_;
};
