// A 256 MiB download over loopback TLS into a file sink through HTTP_Get, against a bare libcurl
// transfer of the same URL from the same server; and UPD_Sha256File over a 256 MiB file
// against libcrypto hashing the same bytes in memory. Heap growth during each transfer is
// sampled once per MiB and reported as heap_growth (bytes above the heap in use before it).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/front/http_client.h"
#include "client/front/http_seam.h"
#include "client/front/upd_sha256.h"
#include "client/front/upd_url.h"
#include "tests/support/tls_server.h"

namespace {

constexpr uint64_t kBody = uint64_t(256) << 20;
constexpr uint64_t kSample = uint64_t(1) << 20;

// The lambda runs once, on the first call, and its result is kept either way: a failed start stays
// null and both download benchmarks skip, while a started server lives until the process exits.
qlm_test::TlsTestServer *Server() {
    static qlm_test::TlsTestServer *server = [] {
        auto *s = new qlm_test::TlsTestServer;
        std::string why;
        if (!s->Start({upd_hosts[0], upd_hosts[1], upd_hosts[2]}, &why, 3600)) {
            std::fprintf(stderr, "bench_http: %s\n", why.c_str());
            delete s;
            return (qlm_test::TlsTestServer *)nullptr;
        }
        HTTP_TestRoute(s->port(), s->ca_file().c_str());
        return s;
    }();
    return server;
}

std::string BodyUrl() { return std::string("https://") + upd_hosts[0] + "/bytes/" + std::to_string(kBody); }

// before must stay declared ahead of peak, which starts from it. As peak only rises, Growth cannot
// go below zero.
struct HeapProbe {
    size_t before = mallinfo2().uordblks;
    size_t peak = before;
    uint64_t next = 0;
    void Sample(uint64_t received) {
        if (received < next) return;
        // The first call samples because next is 0. If 16384 bytes have arrived by then, the next
        // sample waits for 1064960, so mallinfo2 is not called for each small piece.
        next = received + kSample;
        const size_t now = mallinfo2().uordblks;
        if (now > peak) peak = now;
    }
    double Growth() const { return double(peak - before); }
};

void BM_HttpGetFile(benchmark::State &state) {
    if (!Server()) return state.SkipWithError("no TLS test server");
    const std::string url = BodyUrl();
    double growth = 0;
    for (auto _ : state) {
        FILE *file = std::tmpfile();
        // Built after tmpfile, so the FILE object is in the baseline, and before HTTP_Get, so what
        // the transfer allocates counts as growth.
        HeapProbe probe;
        http_request_t r{};
        r.file = file;
        r.connect_timeout = 10;
        r.receive_timeout = 30;
        r.progress = [](uint64_t received, uint64_t, void *p) { static_cast<HeapProbe *>(p)->Sample(received); };
        r.progress_context = &probe;
        char error[256];
        if (!HTTP_Get(url.c_str(), &r, error, sizeof error)) state.SkipWithError(error);
        std::fclose(file);
        growth = std::max(growth, probe.Growth());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBody));
    state.counters["heap_growth"] = growth;
}

struct BareSink {
    FILE *file = nullptr;
    HeapProbe probe;
    uint64_t received = 0;
};

size_t BareWrite(char *data, size_t size, size_t count, void *context) {
    BareSink &sink = *static_cast<BareSink *>(context);
    // libcurl takes a return value other than size * count as a write error and ends the transfer,
    // so a short fwrite shows up as a failed benchmark.
    const size_t n = std::fwrite(data, size, count, sink.file);
    sink.received += n * size;
    sink.probe.Sample(sink.received);
    return n * size;
}

void BM_BareCurlFile(benchmark::State &state) {
    if (!Server()) return state.SkipWithError("no TLS test server");
    const std::string url = BodyUrl();
    // The empty host and port before the loopback address match any URL, so the connection goes to
    // the test server while the host name in the URL still serves for the certificate check.
    const std::string connect = "::127.0.0.1:" + std::to_string(Server()->port());
    const std::string ca = Server()->ca_file();
    double growth = 0;
    for (auto _ : state) {
        BareSink sink;
        sink.file = std::tmpfile();
        // A fresh handle has no open connection to reuse, so each iteration includes connecting
        // and the TLS handshake.
        CURL *h = curl_easy_init();
        curl_slist *to = curl_slist_append(nullptr, connect.c_str());
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_CONNECT_TO, to);
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, BareWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
        const CURLcode code = curl_easy_perform(h);
        curl_easy_cleanup(h);
        // libcurl does not copy the list, so it is freed only after the handle is gone.
        curl_slist_free_all(to);
        std::fclose(sink.file);
        // An HTTP error reply can still give CURLE_OK, as CURLOPT_FAILONERROR is not set, so the
        // byte count is checked too.
        if (code != CURLE_OK || sink.received != kBody) state.SkipWithError("bare transfer failed");
        growth = std::max(growth, sink.probe.Growth());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBody));
    state.counters["heap_growth"] = growth;
}

// Fixed bytes for both hashes: a file in the page cache, and the same bytes in memory.
struct HashInput {
    std::string path;
    std::vector<unsigned char> bytes;
    HashInput() : bytes(kBody) {
        // The multiplication comes before the shift and the cast keeps the low 8 bits: i = 1 gives
        // 2654435761 >> 13 = 324027, stored as 187.
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char)(i * 2654435761u >> 13);
        char name[] = "/tmp/qlm-bench-sha256-XXXXXX";
        const int fd = mkstemp(name);
        // mkstemp has written the real name into the array by now, so the copy must come after it.
        path = name;
        FILE *f = fdopen(fd, "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    ~HashInput() { std::remove(path.c_str()); }
};

// Built by whichever hash benchmark runs first, before its loop, so filling 256 MiB is not timed,
// and a run of the downloads alone does not pay for it.
HashInput &Input() {
    static HashInput input;
    return input;
}

void BM_Sha256File(benchmark::State &state) {
    const std::string path = Input().path;
    for (auto _ : state) {
        uint8_t digest[UPD_SHA256_SIZE];
        uint64_t size = 0;
        if (!UPD_Sha256File(path.c_str(), digest, &size) || size != kBody) state.SkipWithError("hash failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBody));
}

void BM_LibcryptoSha256Memory(benchmark::State &state) {
    const std::vector<unsigned char> &bytes = Input().bytes;
    for (auto _ : state) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * kBody));
}

BENCHMARK(BM_BareCurlFile)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpGetFile)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);
// The hashes keep the default CPU time because they compute in this thread, while the downloads
// above spend time waiting on the connection and use wall time.
BENCHMARK(BM_LibcryptoSha256Memory)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256File)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
