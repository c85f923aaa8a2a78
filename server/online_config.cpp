// Online credentials: "eos.cfg" lines of KEY=value, then the environment, which wins. Lines are
// taken whole however long they are, so the tail of a long line is never read as a line of its
// own; every buffer that held a value is wiped before the reader returns.
#include "server/online_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/files.h"

const char *const online_key_names[ONLINE_KEYS] = {"QLM_EOS_PRODUCT_ID", "QLM_EOS_SANDBOX_ID",
                                                   "QLM_EOS_DEPLOYMENT_ID", "QLM_EOS_CLIENT_ID",
                                                   "QLM_EOS_CLIENT_SECRET"};

namespace {
constexpr int kReadChunk = 511;
constexpr int kMaxKeyName = 32;

int key_index(const char *name) {
    for (int k = 0; k < ONLINE_KEYS; ++k) {
        if (strcmp(name, online_key_names[k]) == 0)
            return k;
    }
    return -1;
}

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

bool Online_ParseConfig(online_read_fn read, void *context, online_keys_t *keys, int *bad_key) {
    enum { line_start, in_key, in_value, skip } state = line_start;
    char buffer[kReadChunk + 1];
    char key[kMaxKeyName + 1];
    int key_length = 0;  // kMaxKeyName + 1 stands for any longer name
    int k = -1;
    int value_length = 0;
    bool ok = true;
    for (;;) {
        const long n = read(context, buffer, kReadChunk);
        if (n <= 0)
            break;
        for (long i = 0; i < n && ok; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                state = line_start;
                continue;
            }
            switch (state) {
            case line_start:
                key_length = 0;
                if (c == '#') {
                    state = skip;
                    break;
                }
                state = in_key;
                [[fallthrough]];
            case in_key:
                if (c != '=') {
                    if (key_length < kMaxKeyName)
                        key[key_length] = c;
                    if (key_length <= kMaxKeyName)
                        ++key_length;
                    break;
                }
                k = -1;
                if (key_length <= kMaxKeyName) {
                    key[key_length] = '\0';
                    k = key_index(key);
                }
                if (k < 0) {
                    state = skip;
                    break;
                }
                value_length = 0;
                explicit_bzero(keys->value[k], sizeof(keys->value[k]));
                state = in_value;
                break;
            case in_value:
                if (c == '\r') {
                    state = skip;
                    break;
                }
                if (value_length == ONLINE_KEY_MAX) {
                    *bad_key = k;
                    ok = false;
                    break;
                }
                keys->value[k][value_length++] = c;
                break;
            case skip:
                break;
            }
        }
        if (!ok)
            break;
    }
    explicit_bzero(buffer, sizeof(buffer));
    explicit_bzero(key, sizeof(key));
    return ok;
}

bool Online_ReadCredentials(online_keys_t *keys) {
    int bad_key = -1;
    bool too_long = false;
    char path[MAX_OSPATH];
    const char *named = getenv("QLM_EOS_CONFIG");
    if (named && *named) {
        read_file(named, keys, &bad_key, &too_long);
    } else if (!(FS_UserPath("eos.cfg", path, sizeof(path)) > 0 && read_file(path, keys, &bad_key, &too_long))) {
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
        if (!env || !*env)
            continue;
        const size_t length = strlen(env);
        if (length > ONLINE_KEY_MAX) {
            Online_SetStatus("EOS environment value for %s is too long.", online_key_names[k]);
            fprintf(stderr, "%s\n", online.status);
            return false;
        }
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
