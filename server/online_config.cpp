// Online credentials: the eos.cfg that counts (named, user folder, share folder), then the
// environment, which wins key by key.
#include "server/online_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"

namespace {
// Passes read's result through unchanged, so 0 means end of file and a negative value an error; a
// read interrupted by a signal is retried and never reaches the parser as a failure.
long read_fd(void *context, char *buffer, unsigned long size) {
    const int fd = *static_cast<int *>(context);
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

// Reads the named file; false when it does not open.
bool read_file(const char *path, online_keys_t *keys, int *bad_key, bool *too_long) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int context = fd;
    *too_long = !Online_ParseConfig(read_fd, &context, keys, bad_key);
    close(fd);
    return true;
}
}  // namespace

// Values already in keys survive when no file opens, so the caller must pass them in empty or
// stale ones would pass the completeness check.
bool Online_ReadCredentials(online_keys_t *keys) {
    int bad_key = -1;
    bool too_long = false;
    char path[MAX_OSPATH];
    const char *named = getenv("QLM_EOS_CONFIG");
    if (named && *named) {
        // A named file that does not open is not replaced by the user or share one; the
        // environment must then supply the keys.
        read_file(named, keys, &bad_key, &too_long);
    } else if (!(FS_UserPath("eos.cfg", path, sizeof(path)) > 0 && read_file(path, keys, &bad_key, &too_long))) {
        // Reached only when the user file could not be opened; one that opens but lacks keys is
        // not topped up from here.
        const int n = snprintf(path, sizeof(path), "%s/%s/eos.cfg", FS_BasePath(), "vorthane");
        if (n > 0 && n < static_cast<int>(sizeof(path)))
            read_file(path, keys, &bad_key, &too_long);
    }
    if (too_long) {
        Online_SetStatus("EOS configuration value for %s is too long.", online_key_names[bad_key]);
        fprintf(stderr, "%s\n", online.status);
        return false;
    }
    for (int k = 0; k < ONLINE_KEYS; ++k) {
        const char *env = getenv(online_key_names[k]);
        // An empty variable counts as unset and cannot blank a value from the file.
        if (!env || !*env)
            continue;
        const size_t length = strlen(env);
        if (length > ONLINE_KEY_MAX) {
            Online_SetStatus("EOS environment value for %s is too long.", online_key_names[k]);
            fprintf(stderr, "%s\n", online.status);
            return false;
        }
        // memcpy brings no terminator, so the wipe supplies it: "xy" over "abcdef" would otherwise
        // read "xycdef".
        explicit_bzero(keys->value[k], sizeof(keys->value[k]));
        memcpy(keys->value[k], env, length);
    }
    for (int k = 0; k < ONLINE_KEYS; ++k) {
        if (!keys->value[k][0]) {
            Online_SetStatus("Internet service configuration is incomplete.");
            fprintf(stderr, "EOS setup is missing %s\n", online_key_names[k]);
            return false;
        }
    }
    return true;
}
