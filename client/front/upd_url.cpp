// The URL host filter: a plain text test, strict enough that the URL library reads the same
// scheme and host from every URL it accepts (the fuzz target holds it to that).
#include "client/front/upd_url.h"

#include <cstring>

// Holds the configured addresses and decides whether a URL may be used. UPD_UrlAllowed passes the
// configured hosts to UPD_UrlHostIn, which cuts out the host with UPD_UrlHost, checks the whole
// text and compares names with UPD_HostEqual.
const char *const upd_hosts[UPD_HOST_COUNT] = {QLM_RELEASE_HOST_0, QLM_RELEASE_HOST_1, QLM_RELEASE_HOST_2};
const char upd_project_page[] = QLM_PROJECT_PAGE;
const char upd_manifest_url[] = QLM_UPDATE_MANIFEST_URL;
const char upd_download_base[] = QLM_RELEASE_DOWNLOAD_BASE;
const char upd_releases_page[] = QLM_RELEASES_PAGE;

namespace {

constexpr char kScheme[] = "https://";
constexpr size_t kSchemeLength = sizeof kScheme - 1;

bool EndsHost(char c) { return c == '\0' || c == '/' || c == '?' || c == '#'; }

}  // namespace

// A string that ends first differs at its terminator, so neither is read past its end.
bool UPD_HostEqual(const char *a, const char *b) {
    for (;; a++, b++) {
        unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
        if (x >= 'A' && x <= 'Z') x = (unsigned char)(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = (unsigned char)(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

// The scheme must be in lower case. The scan gives up at 256 characters, and out is written only
// on success.
bool UPD_UrlHost(const char *url, char *out) {
    if (!url || std::strncmp(url, kScheme, kSchemeLength) != 0) return false;
    const char *host = url + kSchemeLength;
    size_t length = 0;
    while (length <= UPD_HOST_MAX && !EndsHost(host[length])) length++;
    if (length == 0 || length > UPD_HOST_MAX) return false;
    std::memcpy(out, host, length);
    out[length] = '\0';
    return true;
}

bool UPD_UrlHostIn(const char *url, const char *const *hosts, int count) {
    char host[UPD_HOST_MAX + 1];
    if (!UPD_UrlHost(url, host)) return false;
    if (std::strchr(host, '@') || std::strchr(host, ':')) return false;
    // Read as unsigned, since bytes above 127 could otherwise be negative and count as control
    // bytes.
    for (const unsigned char *p = (const unsigned char *)url; *p; p++)
        if (*p <= 32 || *p == 127) return false;
    // Null entries are skipped, and a count of 0 allows nothing.
    for (int i = 0; i < count; i++)
        if (hosts[i] && UPD_HostEqual(host, hosts[i])) return true;
    return false;
}

bool UPD_UrlAllowed(const char *url) { return UPD_UrlHostIn(url, upd_hosts, UPD_HOST_COUNT); }
