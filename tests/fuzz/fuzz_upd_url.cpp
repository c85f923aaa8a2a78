// Fuzzes the URL host filter: every URL it accepts must read the same in libcurl's URL parser,
// scheme https, no user or password, no port and the host the filter matched.
#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/front/upd_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string url(reinterpret_cast<const char *>(data), size);
    static const std::string long_host(255, 'q');
    const char *const hosts[] = {upd_hosts[0], upd_hosts[1], upd_hosts[2], "a", "xn--caf-dma.test", long_host.c_str()};
    if (!UPD_UrlHostIn(url.c_str(), hosts, 6)) return 0;

    char host[UPD_HOST_MAX + 1];
    if (!UPD_UrlHost(url.c_str(), host)) std::abort();
    CURLU *parsed = curl_url();
    if (!parsed) return 0;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) std::abort();
    char *scheme = nullptr, *user = nullptr, *password = nullptr, *port = nullptr, *got_host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || std::strcmp(scheme, "https") != 0) std::abort();
    if (curl_url_get(parsed, CURLUPART_USER, &user, 0) != CURLUE_NO_USER) std::abort();
    if (curl_url_get(parsed, CURLUPART_PASSWORD, &password, 0) != CURLUE_NO_PASSWORD) std::abort();
    if (curl_url_get(parsed, CURLUPART_PORT, &port, 0) != CURLUE_NO_PORT) std::abort();
    if (curl_url_get(parsed, CURLUPART_HOST, &got_host, 0) != CURLUE_OK || !UPD_HostEqual(got_host, host)) std::abort();
    for (char *p : {scheme, user, password, port, got_host}) curl_free(p);
    curl_url_cleanup(parsed);
    return 0;
}
