// HTTP_Get against the loopback TLS server: redirects, status answers, sinks and their limits,
// broken bodies, cancelling, certificates and timeouts.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/https/https_fixture.h"
#include "tests/support/run_process.h"

namespace {

// Drives HTTP_Get through Fetch against paths on which the test server misbehaves in a chosen way,
// then checks the result, the exact error text and what reached the sink. The server's log tells
// whether a request was made at all, which separates a refusal by the client from a bad answer.
// Error numbers in the expected texts are libcurl's result codes. Tests that need another port
// call RouteTo themselves, and TearDown clears the route.
class HttpLoopback : public HttpsFixture {};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The alphabet repeats every 26 bytes, so lost or repeated data shifts what follows: a missing
// piece of 65536 bytes moves the letters by 16.
std::string Pattern(size_t n) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++) s[i] = char('a' + i % 26);
    return s;
}

TEST_F(HttpLoopback, FourRedirectsAcrossHostsSucceedAndAFifthFails) {
    const Fetched four = Fetch(Url("/chain/4"));
    ASSERT_TRUE(four.ok) << four.error;
    EXPECT_EQ(four.body, "end of the chain\n");
    auto log = Server().Log();
    // These log counts are absolute, so the test relies on the suite's log being empty when it
    // starts.
    ASSERT_EQ(log.size(), 5u);
    for (size_t i = 0; i < log.size(); i++) {
        EXPECT_EQ(log[i].path, "/chain/" + std::to_string(4 - i));
        // After the first request, /chain/k is asked of host k + 1, wrapped to the list: i = 1 is
        // /chain/3 on entry 4 % UPD_HOST_COUNT.
        EXPECT_EQ(log[i].host, i == 0 ? upd_hosts[0] : upd_hosts[(5 - i) % UPD_HOST_COUNT]);
        EXPECT_EQ(log[i].user_agent, std::string("Quillmoor/0.4.0 (+") + upd_project_page + ")");
    }

    // The requests are /chain/5 down to /chain/1, and the answer to the last one is the fifth
    // redirect, which is not followed.
    const Fetched five = Fetch(Url("/chain/5"));
    EXPECT_FALSE(five.ok);
    EXPECT_EQ(five.error, "too many redirects");
    EXPECT_EQ(five.length, 0u);
    EXPECT_EQ(Server().Log().size(), 10u);  // five more requests, no sixth
}

TEST_F(HttpLoopback, RedirectsOutsideTheListAreRefused) {
    struct Case {
        const char *path, *error;
    } cases[] = {
        {"/foreign", "refused to reach https://evil.invalid/x"},
        {"/relative", "refused to reach /x"},
        {"/nolocation", "the server answered 302"},
    };
    for (const Case &c : cases) {
        // The log is shared by the suite, so only the growth during this case counts.
        const size_t logged = Server().Log().size();
        const Fetched f = Fetch(Url(c.path));
        EXPECT_FALSE(f.ok) << c.path;
        EXPECT_EQ(f.error, c.error) << c.path;
        EXPECT_EQ(Server().Log().size(), logged + 1) << c.path;  // the redirect target was never asked
    }
}

TEST_F(HttpLoopback, LocationIsTakenUpToItsLimit) {
    const Fetched longest = Fetch(Url("/longlocation/" + std::to_string(HTTP_LOCATION_MAX)));
    EXPECT_TRUE(longest.ok) << longest.error;
    EXPECT_EQ(Server().Log().back().path.size(), HTTP_LOCATION_MAX - 8 - std::strlen(upd_hosts[0]));

    const Fetched over = Fetch(Url("/longlocation/" + std::to_string(HTTP_LOCATION_MAX + 1)));
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, "the server answered 302");  // unreadable, so as good as none
}

TEST_F(HttpLoopback, FileSinkThatCannotBeRewoundOrWritten) {
    int fds[2];
    // A pipe cannot seek, so the call fails at the rewind, before any body is stored.
    ASSERT_EQ(pipe(fds), 0);
    FILE *pipe_end = fdopen(fds[1], "w");
    http_request_t r = Request(nullptr, 0);
    r.file = pipe_end;
    EXPECT_EQ(Fetch(Url("/x"), r).error, "cannot rewind the download");
    std::fclose(pipe_end);
    close(fds[0]);

    char path[] = "/tmp/qlm-https-sink-XXXXXX";
    close(mkstemp(path));
    // Opened for reading only, the file can be rewound but not written, which gets past the first
    // error to the second.
    FILE *read_only = std::fopen(path, "rb");
    ASSERT_NE(read_only, nullptr);
    r.file = read_only;
    EXPECT_EQ(Fetch(Url("/x"), r).error, "cannot write the download");
    std::fclose(read_only);
    std::remove(path);
}

TEST_F(HttpLoopback, OtherStatusesLeaveBothSinksEmpty) {
    for (int status : {404, 500, 204}) {
        const std::string url = Url("/status/" + std::to_string(status));
        const Fetched f = Fetch(url);
        EXPECT_FALSE(f.ok);
        EXPECT_EQ(f.error, "the server answered " + std::to_string(status));
        EXPECT_EQ(f.length, 0u);
        EXPECT_EQ(f.body, "");

        FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        http_request_t r = Request(nullptr, 0);
        r.file = file;
        EXPECT_FALSE(Fetch(url, r).ok);
        // The position is checked before seeking, because the seek to the end then measures the
        // size instead.
        EXPECT_EQ(std::ftell(file), 0);
        std::fseek(file, 0, SEEK_END);
        EXPECT_EQ(std::ftell(file), 0) << status;
        std::fclose(file);
    }
}

TEST_F(HttpLoopback, MemorySinkKeepsOneByteForTheNul) {
    // A body of 100 bytes needs 101 with its NUL, one more than the capacity; the 99 bytes below
    // fill it exactly.
    const Fetched exact = Fetch(Url("/bytes/100"), 100);
    EXPECT_FALSE(exact.ok);
    EXPECT_EQ(exact.error, "the answer is too large");

    const Fetched fits = Fetch(Url("/bytes/99"), 100);
    ASSERT_TRUE(fits.ok) << fits.error;
    EXPECT_EQ(fits.length, 99u);
    EXPECT_EQ(fits.content_length, 99u);
    EXPECT_EQ(fits.body, Pattern(99));  // read up to the NUL, so the NUL is there

    // Fetch passes a valid pointer even here, so it is the capacity of 0 that refuses the byte.
    const Fetched none = Fetch(Url("/bytes/1"), 0);
    EXPECT_EQ(none.error, "the answer is too large");
}

TEST_F(HttpLoopback, BodiesCutShortNeverCountAsComplete) {
    const Fetched shorter = Fetch(Url("/short"));
    EXPECT_FALSE(shorter.ok);
    // Code 18 is libcurl's partial file: the server announced 1000 bytes and sent 500.
    EXPECT_EQ(shorter.error, "the download stopped (error 18)");
    EXPECT_EQ(shorter.content_length, 1000u);
    EXPECT_EQ(shorter.length, 500u);  // what arrived stays, NUL-terminated
    EXPECT_EQ(shorter.body, std::string(500, 'a'));

    const Fetched broken = Fetch(Url("/brokenchunk"));
    EXPECT_FALSE(broken.ok);
    // Only the start of the message is compared, which leaves the code open.
    EXPECT_EQ(broken.error.rfind("the download stopped (error ", 0), 0u) << broken.error;
}

TEST_F(HttpLoopback, FileSinkIsRewoundTruncatedAndReportsProgress) {
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The old content is longer than the new body. Without the truncation 100000 Z bytes would
    // remain at the end, and without the rewind the body would start at 300000.
    const std::string old(300000, 'Z');
    std::fwrite(old.data(), 1, old.size(), file);  // left at its end, as after an earlier attempt

    struct Seen {
        std::vector<uint64_t> received;
        uint64_t content_length = 0;
    } seen;
    http_request_t r = Request(nullptr, 0);
    r.file = file;
    r.progress = [](uint64_t received, uint64_t content_length, void *context) {
        static_cast<Seen *>(context)->received.push_back(received);
        static_cast<Seen *>(context)->content_length = content_length;
    };
    r.progress_context = &seen;
    const Fetched f = Fetch(Url("/bytes/200000"), r);
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.content_length, 200000u);
    EXPECT_EQ(f.length, 0u);  // a file sink counts nothing in length

    std::fseek(file, 0, SEEK_END);
    ASSERT_EQ(std::ftell(file), 200000);
    std::rewind(file);
    std::string written(200000, 0);
    ASSERT_EQ(std::fread(written.data(), 1, written.size(), file), written.size());
    EXPECT_EQ(written, Pattern(200000));
    std::fclose(file);

    // Three reads of 65536 bytes bring 196608 at most, so 200000 bytes take at least a fourth.
    ASSERT_GE(seen.received.size(), 4u);  // 64 KiB reads at most
    for (size_t i = 1; i < seen.received.size(); i++) {
        // Progress reports a running total, so the difference between neighbours is the size of
        // one piece.
        EXPECT_GT(seen.received[i], seen.received[i - 1]);
        EXPECT_LE(seen.received[i] - seen.received[i - 1], uint64_t(HTTP_READ_SIZE));
    }
    EXPECT_EQ(seen.received.back(), 200000u);
    EXPECT_EQ(seen.content_length, 200000u);
}

TEST_F(HttpLoopback, BodyArrivesAsServedWithoutDecompression) {
    const Fetched f = Fetch(Url("/gzip"));
    ASSERT_TRUE(f.ok) << f.error;
    ASSERT_GE(f.length, 2u);
    EXPECT_EQ(f.length, f.content_length);
    // These are the two bytes that open gzip data; an unpacked body would start with something
    // else.
    EXPECT_EQ((unsigned char)f.body[0], 0x1f);
    EXPECT_EQ((unsigned char)f.body[1], 0x8b);
}

TEST_F(HttpLoopback, CancelStopsAtTheNextChunk) {
    SDL_atomic_t cancel{};
    struct Context {
        SDL_atomic_t *cancel;
        uint64_t at_cancel = 0;
    } context{&cancel};
    std::vector<char> buffer(1 << 20);
    http_request_t r = Request(buffer.data(), buffer.size());
    r.cancel = &cancel;
    r.progress = [](uint64_t received, uint64_t, void *c) {
        Context &ctx = *static_cast<Context *>(c);
        // Only the first report is recorded. A later one would overwrite the total that the stored
        // length is compared with.
        if (!ctx.at_cancel) {
            ctx.at_cancel = received;
            SDL_AtomicSet(ctx.cancel, 1);
        }
    };
    r.progress_context = &context;
    const auto start = std::chrono::steady_clock::now();
    const Fetched f = Fetch(Url("/slow/40/50"), r);  // two seconds of chunks
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.error, "cancelled");
    EXPECT_GT(context.at_cancel, 0u);
    EXPECT_EQ(f.length, context.at_cancel);  // nothing stored after the flag was seen
    // Forty chunks 50 ms apart take two seconds, so finishing within one shows that the transfer
    // was cut off, not drained.
    EXPECT_LT(SecondsSince(start), 1.0);

    // A flag set from the start lets the request go out and stops before the first chunk.
    const size_t logged = Server().Log().size();
    http_request_t early = Request(buffer.data(), buffer.size());
    // The flag is still 1 from the first half of the test.
    early.cancel = &cancel;
    const Fetched g = Fetch(Url("/bytes/10"), early);
    EXPECT_EQ(g.error, "cancelled");
    EXPECT_EQ(g.length, 0u);
    EXPECT_EQ(Server().Log().size(), logged + 1);
}

TEST_F(HttpLoopback, ServersThatCannotBeTrustedOrReachedFailBeforeTheStatus) {
    struct Case {
        int port;
        const char *error;
    } cases[] = {
        {Server().untrusted_port(), "no connection to the server (error 60)"},
        {qlm_test::ClosedLoopbackPort(), "no connection to the server (error 7)"},
    };
    // Code 60 is a certificate that fails verification and 7 a refused connection. Both come
    // before any HTTP request is sent, so the log must not grow.
    for (const Case &c : cases) {
        RouteTo(c.port);
        const size_t logged = Server().Log().size();
        const Fetched f = Fetch(Url("/x"));
        EXPECT_FALSE(f.ok);
        EXPECT_EQ(f.error, c.error);
        EXPECT_EQ(Server().Log().size(), logged);
    }
}

TEST_F(HttpLoopback, StallsEndByTheirTimeouts) {
    struct Case {
        int port;
        const char *path;
        int connect_timeout, receive_timeout;
        const char *error;
    } cases[] = {
        // No TLS handshake ever: the connect timeout covers it.
        {Server().stall_port(), "/x", 1, 30, "no connection to the server (error 28)"},
        // Connected, but no status: the stall limit.
        {Server().port(), "/stall", 30, 1, "no connection to the server (error 28)"},
        {Server().port(), "/stallbody", 30, 1, "the download stopped (error 28)"},
    };
    for (const Case &c : cases) {
        RouteTo(c.port);
        std::vector<char> buffer(4096);
        http_request_t r = Request(buffer.data(), buffer.size());
        // The timeout not under test is 30 seconds, far above the 3.5 allowed below, so only the
        // one set to 1 second can end the call in time.
        r.connect_timeout = c.connect_timeout;
        r.receive_timeout = c.receive_timeout;
        const auto start = std::chrono::steady_clock::now();
        const Fetched f = Fetch(Url(c.path), r);
        const double took = SecondsSince(start);
        EXPECT_FALSE(f.ok) << c.path;
        EXPECT_EQ(f.error, c.error) << c.path;
        EXPECT_GE(took, 0.9) << c.path;
        EXPECT_LT(took, 3.5) << c.path;
    }
}

}  // namespace
