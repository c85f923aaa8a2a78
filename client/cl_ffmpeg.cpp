// FFmpeg bound with dlopen for the music and movie decoders, by soname from the build's headers,
// and the input open, extract and sweep they share.
#include "client/cl_ffmpeg.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/files.h"

namespace ff {
#define QLM_FF_POINTER(name) decltype(&::name) name = nullptr;
QLM_FF_AVUTIL(QLM_FF_POINTER)
QLM_FF_AVCODEC(QLM_FF_POINTER)
QLM_FF_AVFORMAT(QLM_FF_POINTER)
QLM_FF_SWRESAMPLE(QLM_FF_POINTER)
QLM_FF_SWSCALE(QLM_FF_POINTER)
#undef QLM_FF_POINTER
}  // namespace ff

namespace {

bool BindLibrary(const char *file, bool (*bind)(void *)) {
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library && bind(library))
        return true;
    fprintf(stderr, "FFmpeg: cannot load %s: %s\n", file, library ? "a function is missing" : dlerror());
    return false;
}

#define QLM_FF_BIND(name) ok = ok && (ff::name = reinterpret_cast<decltype(ff::name)>(dlsym(library, #name)));
#define QLM_FF_BINDER(list) [](void *library) { bool ok = true; list(QLM_FF_BIND) return ok; }

void QuietLog() {
    ff::av_log_set_level(AV_LOG_ERROR);  // FFmpeg's own default callback writes to stderr, from any thread
    ff::av_log_set_callback(ff::av_log_default_callback);
}

}  // namespace

bool CL_FfmpegLoad() {
    static int state = 0;  // 0 untried, 1 loaded, -1 failed
    if (state == 0) {
        const bool ok =
            BindLibrary("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), QLM_FF_BINDER(QLM_FF_AVUTIL)) &&
            BindLibrary("libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
                        QLM_FF_BINDER(QLM_FF_SWRESAMPLE)) &&
            BindLibrary("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), QLM_FF_BINDER(QLM_FF_AVCODEC)) &&
            BindLibrary("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), QLM_FF_BINDER(QLM_FF_AVFORMAT));
        state = ok ? 1 : -1;
        if (ok)
            QuietLog();
    }
    return state == 1;
}

bool CL_FfmpegLoadScaler() {
    static int state = 0;
    if (state == 0)
        state = CL_FfmpegLoad() && BindLibrary("libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
                                               QLM_FF_BINDER(QLM_FF_SWSCALE))
                    ? 1
                    : -1;
    return state == 1;
}
#undef QLM_FF_BINDER
#undef QLM_FF_BIND

int CL_FfmpegOpenInput(AVFormatContext **input, const char *disk_path, const char *containers) {
    char url[MAX_OSPATH + 8];
    snprintf(url, sizeof(url), "file:%s", disk_path);  // never read as another protocol's address
    AVDictionary *options = nullptr;
    ff::av_dict_set(&options, "protocol_whitelist", "file", 0);
    ff::av_dict_set(&options, "format_whitelist", containers, 0);
    const int opened = ff::avformat_open_input(input, url, nullptr, &options);
    ff::av_dict_free(&options);
    return opened;
}

bool CL_DecoderResolveFile(const char *name, const char *prefix, char *path, int size, bool *temporary) {
    *temporary = false;
    if (!FS_GamePathIsSafe(name))
        return false;
    if (FS_ResolveLoosePath(name, path, size))
        return true;
    char file[64];
    snprintf(file, sizeof(file), "%s%ld.tmp", prefix, static_cast<long>(getpid()));
    if (!FS_UserPath(file, path, size))
        return false;
    unlink(path);
    if (!FS_ExtractFile(name, path)) {
        unlink(path);
        return false;
    }
    *temporary = true;
    return true;
}

void CL_DecoderSweepTemporaryFiles(const char *prefix) {
    char folder[MAX_OSPATH];
    if (!FS_UserPath(".", folder, sizeof(folder)))
        return;
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    const size_t prefix_length = strlen(prefix);
    while (const dirent *entry = readdir(dir)) {
        long pid = 0;
        int used = 0;
        if (strncmp(entry->d_name, prefix, prefix_length) != 0 ||
            sscanf(entry->d_name + prefix_length, "%ld.tmp%n", &pid, &used) != 1 ||
            entry->d_name[prefix_length + size_t(used)] != '\0' || pid <= 0 || pid > INT_MAX)
            continue;
        if (pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            char path[MAX_OSPATH];
            if (snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name) < static_cast<int>(sizeof(path)))
                unlink(path);
        }
    }
    closedir(dir);
}
