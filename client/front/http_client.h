// The blocking HTTPS GET of the updater and the map site: HTTPS only, to hosts a filter allows,
// redirects followed by hand so every hop meets the filter, into a memory buffer or a file.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr int HTTP_URL_SIZE = 4096;        // the URL is kept in this many bytes, NUL included
inline constexpr int HTTP_LOCATION_MAX = 4095;    // longest Location header taken
inline constexpr int HTTP_CONTENT_LENGTH_MAX = 31;  // longest Content-Length value read
inline constexpr int HTTP_REDIRECT_ALLOWANCE = 5; // the fifth redirect fails: 4 followed, 5 requests
inline constexpr long HTTP_READ_SIZE = 65536;     // the one receive buffer of a call
inline constexpr int HTTP_PORT = 443;             // whatever the URL says

extern "C" {

// Filled by the caller; HTTP_Get writes only length and content_length.
struct http_request_t {
    FILE *file;              // file sink: rewound and truncated before every request
    char *buffer;            // memory sink, used when file is not set; kept NUL-terminated
    uint64_t length;         // result: body bytes stored in buffer
    uint64_t capacity;       // size of buffer, room for the NUL included
    uint64_t content_length; // result: the answer's Content-Length, 0 when absent
    int connect_timeout;     // seconds for resolving, connecting and the TLS handshake
    int receive_timeout;     // seconds a transfer may go without receiving a byte
    SDL_atomic_t *cancel;    // non-zero before a body read: "cancelled"
    void (*progress)(uint64_t received, uint64_t content_length, void *context);  // after each stored chunk
    void *progress_context;
    bool (*url_allowed)(const char *url);  // host filter; UPD_UrlAllowed when not set
};

}  // extern "C"

// True when the final answer was status 200 and its whole body reached the sink; otherwise
// false with one sentence in error (truncated to error_size). Blocks; safe on many threads.
bool HTTP_Get(const char *url, http_request_t *request, char *error, size_t error_size);

// Whether this build can make HTTPS requests: always.
bool HTTP_Available();

// The user agent sent with every request: "Quillmoor/<version> (+<project page>)".
const char *HTTP_UserAgent();
