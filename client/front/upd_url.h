// Which web addresses the front end may reach: the URL host filter shared by every caller,
// and the release hosts and addresses this build was configured with.
#pragma once

#include <cstddef>

inline constexpr int UPD_HOST_COUNT = 3;       // entries of upd_hosts
inline constexpr int UPD_HOST_MAX = 255;       // longest host name a URL may carry

// The release pages' host, then the two hosts that serve release downloads.
extern const char *const upd_hosts[UPD_HOST_COUNT];
extern const char upd_project_page[];     // named in the user agent
extern const char upd_manifest_url[];     // the latest release's "update.json"
extern const char upd_download_base[];    // followed by "/<tag>/<file name>"
extern const char upd_releases_page[];    // followed by "/tag/<tag>"

// True when url is "https://" + one of hosts (any case) followed by "/", "?", "#" or the end,
// with no user information, no port and no control byte or space anywhere in it.
bool UPD_UrlHostIn(const char *url, const char *const *hosts, int count);

// The updater's filter: UPD_UrlHostIn over upd_hosts.
bool UPD_UrlAllowed(const char *url);

// Host names compared ignoring ASCII case (never the locale's).
bool UPD_HostEqual(const char *a, const char *b);

// The host part of an "https://" URL as the filter reads it; false when there is none of
// 1..255 characters ended by "/", "?", "#" or the end. out holds UPD_HOST_MAX + 1 bytes.
bool UPD_UrlHost(const char *url, char *out);
