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
#include <cstdlib>
#include <cstring>

#include "client/snd.h"
#include "common/files.h"

namespace ff {
// The name lists that declare the function pointers also define them here and drive their dlsym
// lookups, so one list entry covers all three. The pointers start null, so CL_FfmpegLoad has to
// succeed before the input open or the sound functions are used. Decoded frames pass through
// CL_DecoderSoundConvert into a pending buffer, and CL_DecoderSoundFlush offers that buffer to the
// mixer stream and keeps what it did not take. For files, CL_DecoderResolveFile supplies a disk
// path that CL_FfmpegOpenInput can open, and the sweep clears extracts whose process has ended.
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
    // RTLD_NOW makes unresolved symbols fail here, not at some later call. The handle stays open
    // because the bound pointers lead into the library.
    void *library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (library && bind(library))
        return true;
    fprintf(stderr, "FFmpeg: cannot load %s: %s\n", file, library ? "a function is missing" : dlerror());
    return false;
}

// After the first missing name ok stays false and the remaining lookups are skipped.
#define QLM_FF_BIND(name) ok = ok && (ff::name = reinterpret_cast<decltype(ff::name)>(dlsym(library, #name)));
// The lambda captures nothing, so it converts to the plain function pointer BindLibrary takes.
#define QLM_FF_BINDER(list) [](void *library) { bool ok = true; list(QLM_FF_BIND) return ok; }

constexpr int kRate = 44100;

// Room for `frames` more converted frames after the pending ones.
int16_t *PendingTail(decoder_sound_t *d, uint32_t frames) {
    // Moves the waiting frames to the front so that capacity only has to cover live ones. A stereo
    // frame is 2 samples or 4 bytes, hence the two factors.
    if (d->pending_start > 0) {
        memmove(d->pending, d->pending + size_t(d->pending_start) * 2, size_t(d->pending_count) * 4);
        d->pending_start = 0;
    }
    const uint64_t need = uint64_t(d->pending_count) + frames;
    if (need > d->pending_capacity) {
        // 16777216 frames are about 380 seconds at 44100 Hz; the frames already waiting count too.
        if (need > (1u << 24))
            return nullptr;  // no single frame converts to minutes of audio
        // Kept in a second pointer, since a failed realloc leaves the old buffer and its frames in
        // place.
        auto *grown = static_cast<int16_t *>(realloc(d->pending, size_t(need) * 4));
        if (!grown)
            return nullptr;
        d->pending = grown;
        d->pending_capacity = static_cast<uint32_t>(need);
    }
    return d->pending + size_t(d->pending_count) * 2;
}

bool BuildResampler(decoder_sound_t *d, AVFrame *frame) {
    ff::swr_free(&d->resampler);
    ff::av_channel_layout_uninit(&d->in_layout);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (ff::swr_alloc_set_opts2(&d->resampler, &stereo, AV_SAMPLE_FMT_S16, kRate, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
        ff::swr_init(d->resampler) < 0) {
        // Leaves the resampler null, so the next frame tries a new build instead of using a
        // half-made one.
        ff::swr_free(&d->resampler);
        return false;
    }
    d->in_rate = frame->sample_rate;
    d->in_format = frame->format;
    // A layout can own memory that goes away with the frame, so a plain assignment would not do.
    return ff::av_channel_layout_copy(&d->in_layout, &frame->ch_layout) == 0;
}

bool Convert(decoder_sound_t *d, const uint8_t **input, int samples) {
    // An upper bound that includes samples the resampler still holds. Room is made for all of it,
    // but pending_count grows only by what swr_convert really made.
    const int out = ff::swr_get_out_samples(d->resampler, samples);
    if (out < 0)
        return false;
    if (out == 0)
        return true;
    int16_t *tail = PendingTail(d, static_cast<uint32_t>(out));
    if (!tail)
        return false;
    uint8_t *outputs[1] = {reinterpret_cast<uint8_t *>(tail)};
    const int made = ff::swr_convert(d->resampler, outputs, out, input, samples);
    if (made < 0)
        return false;
    d->pending_count += static_cast<uint32_t>(made);
    return true;
}

void QuietLog() {
    ff::av_log_set_level(AV_LOG_ERROR);  // FFmpeg's own default callback writes to stderr, from any thread
    ff::av_log_set_callback(ff::av_log_default_callback);
}

}  // namespace

bool CL_FfmpegLoad() {
    static int state = 0;  // 0 untried, 1 loaded, -1 failed
    if (state == 0) {
        // The major version in each soname is that of the headers compiled against, so a library
        // with another ABI is not picked up. The first failure skips the rest.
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

// Kept apart so that sound still works where libswscale is missing; each loader remembers its own
// result.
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

// Sound beyond these is no real track: a damaged header's channel count or rate would have the
// resampler allocate gigabytes.
constexpr int kMaxChannels = 64;
constexpr int kMaxRate = 768000;

bool CL_DecoderSoundConvert(decoder_sound_t *d, AVFrame *frame) {
    if (frame->sample_rate <= 0 || frame->sample_rate > kMaxRate || frame->ch_layout.nb_channels <= 0 ||
        frame->ch_layout.nb_channels > kMaxChannels)
        return false;
    if (!d->resampler || frame->sample_rate != d->in_rate || frame->format != d->in_format ||
        ff::av_channel_layout_compare(&frame->ch_layout, &d->in_layout) != 0) {
        // Null input drains the old resampler. It must happen before BuildResampler frees it, and
        // it puts the old tail ahead of the new frame.
        if (d->resampler && !Convert(d, nullptr, 0))  // what the old resampler still holds
            return false;
        if (!BuildResampler(d, frame))
            return false;
    }
    // Planar sound with more than 8 channels has plane pointers that only extended_data reaches.
    return Convert(d, const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
}

bool CL_DecoderSoundFlush(decoder_sound_t *d, int stream) {
    if (d->pending_count == 0)
        return true;
    const uint32_t taken = S_StreamSamples(stream, d->pending + size_t(d->pending_start) * 2, d->pending_count);
    // If 600 of 1000 frames are taken, start becomes 600 and count 400; the next PendingTail moves
    // those 400 to the front.
    d->pending_start += taken;
    d->pending_count -= taken;
    if (d->pending_count == 0)
        d->pending_start = 0;
    return d->pending_count == 0;
}

void CL_DecoderSoundReset(decoder_sound_t *d) {
    ff::swr_free(&d->resampler);
    ff::av_channel_layout_uninit(&d->in_layout);
    d->in_rate = 0;
    d->in_format = -1;
    // The buffer itself stays allocated for reuse until CL_DecoderSoundFree.
    d->pending_start = d->pending_count = 0;
}

void CL_DecoderSoundFree(decoder_sound_t *d) {
    CL_DecoderSoundReset(d);
    free(d->pending);
    d->pending = nullptr;
    d->pending_capacity = 0;
}

int CL_FfmpegOpenInput(AVFormatContext **input, const char *disk_path, const char *containers) {
    char url[MAX_OSPATH + 8];
    snprintf(url, sizeof(url), "file:%s", disk_path);  // never read as another protocol's address
    AVDictionary *options = nullptr;
    ff::av_dict_set(&options, "protocol_whitelist", "file", 0);
    ff::av_dict_set(&options, "format_whitelist", containers, 0);
    const int opened = ff::avformat_open_input(input, url, nullptr, &options);
    // The open leaves options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    ff::av_dict_free(&options);
    return opened;
}

bool CL_DecoderResolveFile(const char *name, const char *prefix, char *path, int size, bool *temporary) {
    *temporary = false;
    if (!FS_GamePathIsSafe(name))
        return false;
    // Here temporary stays false: the path is the game's own file, not an extract to delete
    // afterwards.
    if (FS_ResolveLoosePath(name, path, size))
        return true;
    char file[64];
    snprintf(file, sizeof(file), "%s%ld.tmp", prefix, static_cast<long>(getpid()));
    if (!FS_UserPath(file, path, size))
        return false;
    // The name depends only on prefix and process, so a second extract with the same prefix
    // replaces the first.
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
        // %n gives the length matched, and the name must end there: "12.tmp" passes after the
        // prefix, "12.tmp.bak" does not. Without ".tmp" sscanf still returns 1, but used stays 0
        // and the test meets the first character of the number.
        if (strncmp(entry->d_name, prefix, prefix_length) != 0 ||
            sscanf(entry->d_name + prefix_length, "%ld.tmp%n", &pid, &used) != 1 ||
            entry->d_name[prefix_length + size_t(used)] != '\0' || pid <= 0 || pid > INT_MAX)
            continue;
        // Signal 0 only probes. ESRCH alone means the process is gone; EPERM means it runs under
        // another user, so its file stays. Zero and negative pids were skipped above because kill
        // would address process groups.
        if (pid != static_cast<long>(getpid()) && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            char path[MAX_OSPATH];
            // A path cut short could name a different file, so it is not unlinked.
            if (snprintf(path, sizeof(path), "%s/%s", folder, entry->d_name) < static_cast<int>(sizeof(path)))
                unlink(path);
        }
    }
    closedir(dir);
}
