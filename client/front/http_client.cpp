// HTTPS GET on libcurl. Each call owns one easy handle per hop and nothing else, so any number
// of threads may run it. libcurl's own redirect following is off: a Location is read raw from
// the headers and becomes the next hop's URL, which must pass the caller's filter and then
// libcurl's URL parser (scheme https, no user, no port, the host the filter saw) before any
// connection. Only a status-200 body reaches the sink; the cancel flag is read before each
// stored chunk and before the end of the body is taken, never while connecting or waiting.
#include "client/front/http_client.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "client/front/http_seam.h"
#include "client/front/upd_url.h"
#include "common/common.h"

namespace {

struct TestRoute {
    int port = 0;
    std::string ca_file;
};

std::mutex g_route_lock;
TestRoute g_route;

std::once_flag g_curl_once;
bool g_curl_ready = false;

bool Fail(char *error, size_t error_size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool Fail(char *error, size_t error_size, const char *fmt, ...) {
    if (error && error_size) {
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(error, error_size, fmt, args);
        va_end(args);
    }
    return false;
}

bool NameIs(const char *line, size_t length, const char *name) {
    const size_t n = std::strlen(name);
    if (length <= n || line[n] != ':') return false;
    for (size_t i = 0; i < n; i++) {
        char c = line[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// The value after "name:", without the blanks around it and the line end.
std::pair<const char *, size_t> HeaderValue(const char *line, size_t length, size_t name_length) {
    const char *v = line + name_length + 1, *end = line + length;
    while (v < end && (*v == ' ' || *v == '\t')) v++;
    while (end > v && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ' || end[-1] == '\t')) end--;
    return {v, size_t(end - v)};
}

// One request and its answer.
struct Hop {
    http_request_t *request;
    long status = 0;            // of the latest status line; 1xx lines are passed over
    bool headers_done = false;  // the final answer's header block has ended
    std::string location;       // empty when absent or longer than HTTP_LOCATION_MAX
    uint64_t received = 0;      // body bytes of this answer stored
    const char *stop = nullptr; // our own reason for ending the body early
    bool stalled = false;       // no byte for receive_timeout seconds once the answer began
    std::chrono::steady_clock::time_point last_byte{};  // of the answer, headers or body
};

void Heard(Hop &hop) { hop.last_byte = std::chrono::steady_clock::now(); }

// libcurl's low-speed limit averages over several seconds, so a stall right after some bytes
// would outlast receive_timeout; once the answer has begun, each quiet stretch is timed here.
int OnTick(void *context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Hop &hop = *static_cast<Hop *>(context);
    const int limit = hop.request->receive_timeout;
    if (limit <= 0 || hop.last_byte == std::chrono::steady_clock::time_point{}) return 0;
    if (std::chrono::steady_clock::now() - hop.last_byte < std::chrono::seconds(limit)) return 0;
    hop.stalled = true;
    return 1;
}

size_t OnHeader(char *data, size_t size, size_t count, void *context) {
    Hop &hop = *static_cast<Hop *>(context);
    const size_t length = size * count;
    Heard(hop);
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        // A new answer (the first, or the one after an informational 1xx).
        const char *p = static_cast<const char *>(std::memchr(data, ' ', length));
        long status = 0;
        if (p)
            for (p++; p < data + length && *p >= '0' && *p <= '9' && status < 1000; p++) status = status * 10 + (*p - '0');
        hop.status = status;
        hop.headers_done = false;
        hop.location.clear();
        hop.request->content_length = 0;
        return length;
    }
    if (hop.headers_done) return length;  // trailers of a chunked body change nothing
    if (length <= 2 && (data[0] == '\r' || data[0] == '\n')) {
        if (hop.status >= 200) hop.headers_done = true;
        return length;
    }
    if (hop.status >= 300 && hop.status <= 399 && NameIs(data, length, "location")) {
        const auto [value, n] = HeaderValue(data, length, 8);
        if (n <= size_t(HTTP_LOCATION_MAX))
            hop.location.assign(value, n);
        else
            hop.location.clear();  // too long to read: as good as none
    } else if (hop.status == 200 && NameIs(data, length, "content-length")) {
        const auto [value, n] = HeaderValue(data, length, 14);
        uint64_t number = 0;
        if (n <= size_t(HTTP_CONTENT_LENGTH_MAX))
            for (size_t i = 0; i < n && value[i] >= '0' && value[i] <= '9'; i++) {
                const uint64_t digit = uint64_t(value[i] - '0');
                number = number > (UINT64_MAX - digit) / 10 ? UINT64_MAX : number * 10 + digit;
            }
        hop.request->content_length = number;
    }
    return length;
}

bool Cancelled(const http_request_t &request) { return request.cancel && SDL_AtomicGet(request.cancel) != 0; }

size_t OnBody(char *data, size_t size, size_t count, void *context) {
    Hop &hop = *static_cast<Hop *>(context);
    http_request_t &request = *hop.request;
    const size_t length = size * count;
    Heard(hop);
    if (!hop.headers_done || hop.status != 200) return CURL_WRITEFUNC_ERROR;  // no other body is wanted
    if (Cancelled(request)) {
        hop.stop = "cancelled";
        return CURL_WRITEFUNC_ERROR;
    }
    if (request.file) {
        if (std::fwrite(data, 1, length, request.file) != length) {
            hop.stop = "cannot write the download";
            return CURL_WRITEFUNC_ERROR;
        }
    } else {
        // One byte stays for the NUL: a body of exactly capacity bytes does not fit.
        if (!request.buffer || request.length >= request.capacity || length >= request.capacity - request.length) {
            hop.stop = "the answer is too large";
            return CURL_WRITEFUNC_ERROR;
        }
        std::memcpy(request.buffer + request.length, data, length);
        request.length += length;
        request.buffer[request.length] = '\0';
    }
    hop.received += length;
    if (request.progress) request.progress(hop.received, request.content_length, request.progress_context);
    return length;
}

// NOSIGNAL, needed on worker threads, also keeps libcurl from ignoring SIGPIPE around its
// writes; a peer that closes early must not end the program, so this thread blocks it while
// libcurl runs and takes back one it raised.
class PipeSignalHold {
public:
    PipeSignalHold() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalHold() {
        sigset_t pending;
        if (!was_pending_ && !sigismember(&old_, SIGPIPE) && sigpending(&pending) == 0 &&
            sigismember(&pending, SIGPIPE)) {
            const timespec now = {0, 0};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    PipeSignalHold(const PipeSignalHold &) = delete;
    PipeSignalHold &operator=(const PipeSignalHold &) = delete;

private:
    sigset_t pipe_, old_;
    bool was_pending_ = false;
};

struct EasyFree {
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct UrlFree {
    void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct ListFree {
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
struct CurlText {
    char *text = nullptr;
    ~CurlText() { curl_free(text); }
};

// libcurl must read the URL as the text filter did: https, no user or password, no port,
// and the very host the filter matched.
enum class UrlCheck { ok, unreadable, refused };
UrlCheck CheckParsed(CURLU *parsed, const char *url) {
    if (curl_url_set(parsed, CURLUPART_URL, url, 0) != CURLUE_OK) return UrlCheck::unreadable;
    char text_host[UPD_HOST_MAX + 1];
    if (!UPD_UrlHost(url, text_host)) return UrlCheck::refused;
    CurlText scheme, host, user, password, port;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK || std::strcmp(scheme.text, "https") != 0)
        return UrlCheck::refused;
    if (curl_url_get(parsed, CURLUPART_USER, &user.text, 0) != CURLUE_NO_USER) return UrlCheck::refused;
    if (curl_url_get(parsed, CURLUPART_PASSWORD, &password.text, 0) != CURLUE_NO_PASSWORD) return UrlCheck::refused;
    if (curl_url_get(parsed, CURLUPART_PORT, &port.text, 0) != CURLUE_NO_PORT) return UrlCheck::refused;
    if (curl_url_get(parsed, CURLUPART_HOST, &host.text, 0) != CURLUE_OK || !UPD_HostEqual(host.text, text_host))
        return UrlCheck::refused;
    return UrlCheck::ok;
}

bool Rewind(http_request_t &request) {
    request.length = 0;
    request.content_length = 0;
    if (request.file) {
        // Truncated too: a shorter answer after a longer one must not leave the old tail. Only
        // a file that holds bytes: ext4 flushes a file truncated to zero at its close.
        if (std::fflush(request.file) != 0 || std::fseek(request.file, 0, SEEK_SET) != 0) return false;
        struct stat st;
        if (fstat(fileno(request.file), &st) != 0) return false;
        if (st.st_size > 0 && ftruncate(fileno(request.file), 0) != 0) return false;
    } else if (request.buffer && request.capacity) {
        request.buffer[0] = '\0';
    }
    return true;
}

}  // namespace

const char *HTTP_UserAgent() {
    static const std::string agent = std::string("Quillmoor/") + QLM_VERSION + " (+" + upd_project_page + ")";
    return agent.c_str();
}

bool HTTP_Available() { return true; }

void HTTP_TestRoute(int port, const char *ca_file) {
    std::lock_guard<std::mutex> hold(g_route_lock);
    g_route.port = port;
    g_route.ca_file = port && ca_file ? ca_file : "";
}

bool HTTP_Get(const char *url_in, http_request_t *request_in, char *error, size_t error_size) {
    http_request_t &request = *request_in;
    if (error && error_size) error[0] = '\0';
    std::call_once(g_curl_once, [] { g_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });

    TestRoute route;
    {
        std::lock_guard<std::mutex> hold(g_route_lock);
        route = g_route;
    }
    bool (*allowed)(const char *) = request.url_allowed ? request.url_allowed : UPD_UrlAllowed;

    char url[HTTP_URL_SIZE];
    std::snprintf(url, sizeof url, "%s", url_in ? url_in : "");
    int allowance = HTTP_REDIRECT_ALLOWANCE;
    for (;;) {
        if (!allowed(url)) return Fail(error, error_size, "refused to reach %.200s", url);
        if (!Rewind(request)) return Fail(error, error_size, "cannot rewind the download");

        std::unique_ptr<CURL, EasyFree> easy(g_curl_ready ? curl_easy_init() : nullptr);
        std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
        if (!easy || !parsed) return Fail(error, error_size, "out of memory");
        const UrlCheck check = CheckParsed(parsed.get(), url);
        if (check == UrlCheck::unreadable) return Fail(error, error_size, "cannot read the address %.200s", url);
        if (check == UrlCheck::refused) return Fail(error, error_size, "refused to reach %.200s", url);

        std::unique_ptr<curl_slist, ListFree> connect_to;
        if (route.port) {
            char entry[64];
            std::snprintf(entry, sizeof entry, "::127.0.0.1:%d", route.port);
            connect_to.reset(curl_slist_append(nullptr, entry));
            if (!connect_to) return Fail(error, error_size, "out of memory");
        }

        Hop hop;
        hop.request = &request;
        CURL *h = easy.get();
        bool set = curl_easy_setopt(h, CURLOPT_CURLU, parsed.get()) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_PORT, long(HTTP_PORT)) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;  // worker threads: no SIGALRM
        set &= curl_easy_setopt(h, CURLOPT_USERAGENT, HTTP_UserAgent()) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_BUFFERSIZE, HTTP_READ_SIZE) == CURLE_OK;
        // Sizes and digests are those of the bytes served: nothing is decompressed on the way.
        set &= curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
        if (request.connect_timeout > 0)
            set &= curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(request.connect_timeout)) == CURLE_OK;
        if (request.receive_timeout > 0) {
            // A stall limit, not a total: a long download that keeps moving is never cut.
            set &= curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
            set &= curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(request.receive_timeout)) == CURLE_OK;
            set &= curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnTick) == CURLE_OK;
            set &= curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop) == CURLE_OK;
            set &= curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
        }
        set &= curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody) == CURLE_OK;
        set &= curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
        if (route.port) {
            set &= curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK;
            set &= curl_easy_setopt(h, CURLOPT_CAINFO, route.ca_file.c_str()) == CURLE_OK;
            set &= curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK;
        }
        if (!set) return Fail(error, error_size, "no connection to the server (error %lu)", (unsigned long)CURLE_FAILED_INIT);

        CURLcode code;
        {
            PipeSignalHold hold;
            code = curl_easy_perform(h);
            easy.reset();  // closing may write a TLS alert too
        }
        if (hop.stalled) code = CURLE_OPERATION_TIMEDOUT;

        if (hop.stop) return Fail(error, error_size, "%s", hop.stop);
        if (!hop.headers_done)
            return Fail(error, error_size, "no connection to the server (error %lu)",
                        (unsigned long)(code != CURLE_OK ? code : CURLE_GOT_NOTHING));
        if (hop.status == 200) {
            if (code != CURLE_OK) return Fail(error, error_size, "the download stopped (error %lu)", (unsigned long)code);
            if (Cancelled(request)) return Fail(error, error_size, "cancelled");  // the read that would find the end
            return true;
        }
        if (hop.status >= 300 && hop.status <= 399 && !hop.location.empty()) {
            if (--allowance == 0) return Fail(error, error_size, "too many redirects");
            // Used as it stands: a relative Location fails the filter on the next hop.
            std::snprintf(url, sizeof url, "%s", hop.location.c_str());
            continue;
        }
        return Fail(error, error_size, "the server answered %ld", hop.status);
    }
}
