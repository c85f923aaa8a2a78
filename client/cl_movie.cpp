// Movie playback: one video file at a time through FFmpeg, pictures scaled to RGBA into a ring of
// three and shown on the client's clock, sound resampled into stream 0 one second ahead.
//
// Movies can come from a downloaded map, so the input opens with the "file" protocol and ordinary
// containers only, and the container is found by content (".mpq" names say nothing). Nothing the
// file says is trusted for memory: the picture size is bounded before anything is allocated, every
// picture is scaled into the first one's size (a rebuilt scaler when its size or format differs), and
// an audio frame of another rate or layout rebuilds the resampler. Packets that a full decoder cannot
// take wait in a small queue, and resampled sound that stream 0 cannot take waits for the next frame,
// so nothing read is dropped while the other stream catches up.
#include "client/cl_movie.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "client/cl_ffmpeg.h"
#include "client/cl_music.h"
#include "client/cl_services.h"
#include "client/client.h"
#include "client/snd.h"
#include "client/snd_local.h"
#include "common/files.h"

cl_movie_t cl_movie;

namespace {

constexpr const char *kContainers = "avi,bink,matroska,webm,mov,mp4,mpeg,mpegts,mpegvideo,ogg,flv,asf";
constexpr const char *kTemporaryPrefix = "qlm-movie-";
constexpr size_t kHeldPackets = 256;   // reading stops with this many packets waiting for a full decoder
constexpr size_t kHeldLimit = 1024;    // past this a stream's packets are dropped, whatever the file holds
constexpr int64_t kLastPictureMs = 1000;  // the last picture stays its period, at most this long

}  // namespace

struct movie_decoder_t {
    AVFormatContext *input = nullptr;
    AVCodecContext *video = nullptr, *audio = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *video_frame = nullptr, *audio_frame = nullptr;
    SwsContext *scaler = nullptr;
    int scale_width = 0, scale_height = 0, scale_format = -1;  // what the scaler was made for
    decoder_sound_t sound;  // resampled frames stream 0 has not taken wait here
    std::deque<AVPacket *> held_video, held_audio;
    bool video_eof = false, audio_eof = false;
    int64_t shown_ms = 0;  // time of the picture shown last
};

namespace {

movie_decoder_t *D() { return cl_movie.decoder; }

void FreePackets(std::deque<AVPacket *> &held) {
    for (AVPacket *p : held)
        ff::av_packet_free(&p);
    held.clear();
}

void CloseAudio(movie_decoder_t *d) {
    ff::avcodec_free_context(&d->audio);
    ff::av_frame_free(&d->audio_frame);
    CL_DecoderSoundFree(&d->sound);
    FreePackets(d->held_audio);
    cl_movie.audio_stream = -1;
}

void FreeDecoder(movie_decoder_t *d) {
    CloseAudio(d);
    FreePackets(d->held_video);
    ff::sws_freeContext(d->scaler);
    ff::av_frame_free(&d->video_frame);
    ff::av_packet_free(&d->packet);
    ff::avcodec_free_context(&d->video);
    ff::avformat_close_input(&d->input);
    delete d;
}

// Picture memory: rows of width x 4 bytes, aligned for the scaler's vector stores.
uint8_t *AllocatePicture(size_t bytes) {
    void *p = nullptr;
    return posix_memalign(&p, 64, (bytes + 63) & ~size_t(63)) == 0 ? static_cast<uint8_t *>(p) : nullptr;
}

bool AllocatePictures(int width, int height) {
    if (width <= 0 || height <= 0 || width > MOVIE_MAX_SIDE || height > MOVIE_MAX_SIDE)
        return false;
    const size_t bytes = size_t(int64_t(width) * int64_t(height) * 4);
    for (movie_picture_t &slot : cl_movie.ring)
        if (!(slot.pixels = AllocatePicture(bytes)))
            return false;
    if (!(cl_movie.shown = AllocatePicture(bytes)))
        return false;
    cl_movie.width = width;
    cl_movie.height = height;
    return true;
}

// One decoded picture into the ring slot after the waiting ones.
bool StorePicture(movie_decoder_t *d, const AVFrame *frame) {
    if (!cl_movie.ring[0].pixels && !AllocatePictures(frame->width, frame->height))
        return false;
    if (frame->width <= 0 || frame->height <= 0 || frame->width > MOVIE_MAX_SIDE || frame->height > MOVIE_MAX_SIDE)
        return false;
    if (!d->scaler || frame->width != d->scale_width || frame->height != d->scale_height ||
        frame->format != d->scale_format) {
        ff::sws_freeContext(d->scaler);
        d->scaler = ff::sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       cl_movie.width, cl_movie.height, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
        if (!d->scaler)
            return false;
        d->scale_width = frame->width;
        d->scale_height = frame->height;
        d->scale_format = frame->format;
    }
    movie_picture_t &slot = cl_movie.ring[(cl_movie.ring_head + cl_movie.ring_count) % MOVIE_RING];
    uint8_t *planes[4] = {slot.pixels, nullptr, nullptr, nullptr};
    const int strides[4] = {cl_movie.width * 4, 0, 0, 0};
    if (ff::sws_scale(d->scaler, frame->data, frame->linesize, 0, frame->height, planes, strides) <= 0)
        return false;

    int64_t at = cl_movie.next_ms;
    const int64_t stamp = frame->best_effort_timestamp;
    if (stamp != AV_NOPTS_VALUE) {
        const AVStream *stream = d->input->streams[cl_movie.video_stream];
        const int64_t ms = ff::av_rescale_q(stamp, stream->time_base, AVRational{1, 1000});
        if (cl_movie.first_pts_ms == INT64_MIN)
            cl_movie.first_pts_ms = ms;
        at = ms > cl_movie.first_pts_ms ? ms - cl_movie.first_pts_ms : 0;
    }
    slot.pts_ms = at;
    cl_movie.next_ms = at + cl_movie.frame_ms;
    ++cl_movie.ring_count;
    return true;
}

// Hands waiting packets to the decoder while it takes them.
bool Refeed(AVCodecContext *codec, std::deque<AVPacket *> &held) {
    while (!held.empty()) {
        const int r = ff::avcodec_send_packet(codec, held.front());
        if (r == AVERROR(EAGAIN))
            return true;
        if (r < 0 && r != AVERROR_EOF)
            return false;
        ff::av_packet_free(&held.front());
        held.pop_front();
    }
    return true;
}

// A packet for a decoder; one it cannot take now waits behind the others.
bool Submit(AVCodecContext *codec, std::deque<AVPacket *> &held, AVPacket *packet) {
    if (held.size() >= kHeldLimit)
        return true;
    if (held.empty()) {
        const int r = ff::avcodec_send_packet(codec, packet);
        if (r >= 0 || r == AVERROR_EOF)
            return true;
        if (r != AVERROR(EAGAIN))
            return false;
    }
    AVPacket *copy = ff::av_packet_alloc();
    if (!copy)
        return false;
    ff::av_packet_move_ref(copy, packet);
    held.push_back(copy);
    return true;
}

enum received_t { RECEIVED, WAITING, ENDED, FAILED };

// The decoder's next frame; when it wants input, the packets waiting for it go in first.
received_t Receive(AVCodecContext *codec, std::deque<AVPacket *> &held, AVFrame *frame) {
    for (;;) {
        const int r = ff::avcodec_receive_frame(codec, frame);
        if (r == AVERROR(EAGAIN)) {
            const size_t waiting = held.size();
            if (!Refeed(codec, held))
                return FAILED;
            if (held.size() == waiting)
                return WAITING;  // nothing more to decode yet
            continue;
        }
        if (r == AVERROR_EOF)
            return ENDED;
        return r < 0 ? FAILED : RECEIVED;
    }
}

bool DrainVideo(movie_decoder_t *d) {
    while (cl_movie.ring_count < MOVIE_RING && !d->video_eof) {
        const received_t got = Receive(d->video, d->held_video, d->video_frame);
        if (got != RECEIVED) {
            d->video_eof = got == ENDED;
            return got != FAILED;
        }
        const bool stored = StorePicture(d, d->video_frame);
        ff::av_frame_unref(d->video_frame);
        if (!stored)
            return false;
    }
    return true;
}

bool FlushSound(movie_decoder_t *d) { return CL_DecoderSoundFlush(&d->sound, MOVIE_STREAM); }

bool DrainAudio(movie_decoder_t *d) {
    if (!d->audio)
        return true;
    if (!FlushSound(d))
        return true;  // stream 0 is full
    while (!d->audio_eof && S_StreamBufferedFrames(MOVIE_STREAM) < MOVIE_AUDIO_FRAMES) {
        const received_t got = Receive(d->audio, d->held_audio, d->audio_frame);
        if (got != RECEIVED) {
            d->audio_eof = got == ENDED;
            return got != FAILED;
        }
        const bool converted = CL_DecoderSoundConvert(&d->sound, d->audio_frame);
        ff::av_frame_unref(d->audio_frame);
        if (!converted) {
            CloseAudio(d);
            S_StreamStop(MOVIE_STREAM);
            return true;
        }
        if (!FlushSound(d))
            return true;
    }
    return true;
}

bool HasSound(const movie_decoder_t *d) { return d->audio != nullptr; }

// Reads up to 128 packets: until a picture waits and a second of sound is buffered, or the ring is
// full and sound needs no more; at the end of the input both decoders get their flush once.
bool Pump(movie_decoder_t *d) {
    for (int packets = 0; packets < MOVIE_PACKETS_PER_PUMP; ++packets) {
        const bool sound_full = !HasSound(d) || d->audio_eof || d->sound.pending_count > 0 ||
                                S_StreamBufferedFrames(MOVIE_STREAM) >= MOVIE_AUDIO_FRAMES;
        if (cl_movie.ring_count > 0 && sound_full)
            return true;
        if ((cl_movie.ring_count >= MOVIE_RING || d->video_eof) && (sound_full || d->held_video.size() >= kHeldPackets))
            return true;
        if (d->held_audio.size() >= kHeldPackets && (cl_movie.ring_count > 0 || d->video_eof))
            return true;
        if (cl_movie.input_ended) {
            if (!Refeed(d->video, d->held_video) || (HasSound(d) && !Refeed(d->audio, d->held_audio)))
                return false;
            if (!cl_movie.video_flushed && d->held_video.empty()) {
                cl_movie.video_flushed = 1;
                const int r = ff::avcodec_send_packet(d->video, nullptr);
                if (r < 0 && r != AVERROR_EOF)
                    return false;
            }
            if (HasSound(d) && !cl_movie.audio_flushed && d->held_audio.empty()) {
                cl_movie.audio_flushed = 1;
                const int r = ff::avcodec_send_packet(d->audio, nullptr);
                if (r < 0 && r != AVERROR_EOF)
                    return false;
            }
            return DrainVideo(d) && DrainAudio(d);
        }
        const int r = ff::av_read_frame(d->input, d->packet);
        if (r < 0) {
            cl_movie.input_ended = 1;  // the end, or a read error: what was read still plays
            continue;
        }
        bool ok = true;
        if (d->packet->stream_index == cl_movie.video_stream)
            ok = Submit(d->video, d->held_video, d->packet) && DrainVideo(d);
        else if (HasSound(d) && d->packet->stream_index == cl_movie.audio_stream)
            ok = Submit(d->audio, d->held_audio, d->packet) && DrainAudio(d);
        ff::av_packet_unref(d->packet);
        if (!ok)
            return false;
    }
    return true;
}

// Shows the newest due picture (the first one at once); late ones are dropped unseen.
void Present(movie_decoder_t *d) {
    const int64_t now = int64_t(uint32_t(CL_Ticks() - cl_movie.start_ms));
    int due = 0;
    while (due < cl_movie.ring_count &&
           (cl_movie.ring[(cl_movie.ring_head + due) % MOVIE_RING].pts_ms <= now || (!cl_movie.shown_any && due == 0)))
        ++due;
    if (due == 0)
        return;
    const movie_picture_t &newest = cl_movie.ring[(cl_movie.ring_head + due - 1) % MOVIE_RING];
    memcpy(cl_movie.shown, newest.pixels, size_t(cl_movie.width) * size_t(cl_movie.height) * 4);
    d->shown_ms = newest.pts_ms;
    cl_movie.shown_any = 1;
    cl_movie.ring_head = (cl_movie.ring_head + due) % MOVIE_RING;
    cl_movie.ring_count -= due;
}

bool Step(movie_decoder_t *d) { return DrainVideo(d) && DrainAudio(d) && Pump(d); }

// Over once everything is decoded, shown for its period and heard.
bool Ended(const movie_decoder_t *d) {
    if (!cl_movie.input_ended || !d->video_eof || cl_movie.ring_count > 0 || !d->held_video.empty())
        return false;
    if (HasSound(d) && (!d->audio_eof || d->sound.pending_count > 0 || !d->held_audio.empty()))
        return false;
    if (S_StreamBufferedFrames(MOVIE_STREAM) > 0)
        return false;
    const int64_t now = int64_t(uint32_t(CL_Ticks() - cl_movie.start_ms));
    const int64_t period = cl_movie.frame_ms < kLastPictureMs ? cl_movie.frame_ms : kLastPictureMs;
    return !cl_movie.shown_any || now >= d->shown_ms + period;
}

bool OpenCodec(AVFormatContext *input, int index, const AVCodec *codec, AVCodecContext **out) {
    if (!codec || !(*out = ff::avcodec_alloc_context3(codec)) ||
        ff::avcodec_parameters_to_context(*out, input->streams[index]->codecpar) < 0 ||
        ff::avcodec_open2(*out, codec, nullptr) < 0) {
        ff::avcodec_free_context(out);
        return false;
    }
    return true;
}

bool Fail(const char *fmt) {
    CON_printf(fmt, cl_movie.name);
    CL_MovieClose();
    return false;
}

}  // namespace

bool CL_PlayMovie(const char *path) {
    CL_ModelCinematicClose();  // the two kinds never play together
    CL_MovieClose();
    memset(&cl_movie, 0, sizeof(cl_movie));
    cl_movie.video_stream = cl_movie.audio_stream = -1;
    snprintf(cl_movie.name, sizeof(cl_movie.name), "%s", path ? path : "");

    bool temporary = false;
    if (!path || !*path ||
        !CL_DecoderResolveFile(path, kTemporaryPrefix, cl_movie.path, sizeof(cl_movie.path), &temporary)) {
        CON_printf("Movie not found: %s", cl_movie.name);
        memset(&cl_movie, 0, sizeof(cl_movie));
        cl_movie.video_stream = cl_movie.audio_stream = -1;
        return false;
    }
    cl_movie.temporary = temporary;
    if (!CL_FfmpegLoadScaler()) {
        // Nothing to open with: the extract goes at once.
        if (temporary)
            unlink(cl_movie.path);
        cl_movie.temporary = 0;
        return Fail("Unable to open movie: %s");
    }
    auto *d = new movie_decoder_t;
    cl_movie.decoder = d;
    cl_movie.first_pts_ms = INT64_MIN;

    if (CL_FfmpegOpenInput(&d->input, cl_movie.path, kContainers) < 0 ||
        ff::avformat_find_stream_info(d->input, nullptr) < 0)
        return Fail("Unable to open movie: %s");
    const AVCodec *codec = nullptr;
    const int video = ff::av_find_best_stream(d->input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (video < 0 || !OpenCodec(d->input, video, codec, &d->video))
        return Fail("Movie has no supported video stream: %s");
    cl_movie.video_stream = video;
    codec = nullptr;
    // Without a sound device nothing would take the sound, so the movie plays silently.
    const int audio = s.initialised ? ff::av_find_best_stream(d->input, AVMEDIA_TYPE_AUDIO, -1, video, &codec, 0) : -1;
    if (audio >= 0 && OpenCodec(d->input, audio, codec, &d->audio))
        cl_movie.audio_stream = audio;
    if (!(d->packet = ff::av_packet_alloc()) || !(d->video_frame = ff::av_frame_alloc()) ||
        (d->audio && !(d->audio_frame = ff::av_frame_alloc())))
        return Fail("Unable to decode movie: %s");

    const AVRational rate = d->input->streams[video]->avg_frame_rate;
    cl_movie.frame_ms = 40;
    if (rate.num > 0 && rate.den > 0) {
        const int64_t ms = (int64_t(rate.den) * 1000 + rate.num / 2) / rate.num;
        cl_movie.frame_ms = ms < 1 ? 1 : ms > INT32_MAX ? INT32_MAX : int32_t(ms);
    }

    const bool music_was_suspended = CL_MusicIsSuspended();
    CL_MusicSuspend();
    cl_movie.suspended_music = !music_was_suspended && CL_MusicIsSuspended();
    if (s.initialised) {
        S_StopAllSounds();
        S_StreamStart(MOVIE_STREAM);
    }

    cl_movie.start_ms = CL_Ticks();
    cl_movie.active = 1;
    // Bounded: a file whose packets never make a picture ends here rather than reading forever.
    for (int pumps = 0; cl_movie.ring_count == 0 && pumps < 64 && !d->video_eof; ++pumps)
        if (!Step(d))
            return Fail("Unable to decode movie: %s");
    if (cl_movie.ring_count == 0)
        return Fail("Unable to decode movie: %s");
    Present(d);
    return true;
}

bool CL_MoviePlaying() { return cl_movie.active != 0; }

void CL_MovieFrame() {
    movie_decoder_t *d = D();
    if (!cl_movie.active || !d)
        return;
    Present(d);
    if (!Step(d)) {
        CON_printf("Movie decode failed: %s", cl_movie.name);
        CL_MovieClose();
        return;
    }
    Present(d);
    if (Ended(d))
        CL_MovieClose();
}

void CL_MovieDrawPicture() {
    if (!cl_movie.active || !cl_renderer_ready)
        return;
    int viewport[4] = {0, 0, 0, 0};
    if (re.R_GetViewport)
        re.R_GetViewport(viewport);
    const float fill[4] = {float(viewport[0]), float(viewport[1]), float(viewport[2]), float(viewport[3])};
    if (re.R_DrawFill)
        re.R_DrawFill(fill, 0xFF000000u);
    if (!cl_movie.shown_any || !re.R_GetWindowSize || !re.R_DrawStretchRaw)
        return;
    const uint64_t size = re.R_GetWindowSize();
    const uint32_t window_w = uint32_t(size), window_h = uint32_t(size >> 32);
    if (window_w == 0 || window_h == 0)
        return;
    const double a = double(cl_movie.width) / cl_movie.height, b = double(window_w) / window_h;
    refrawframe_t raw{cl_movie.width, cl_movie.height, cl_movie.shown, fill[0], fill[1], fill[2], fill[3]};
    if (a > b) {
        raw.h = float(fill[3] * b / a);
        raw.y = fill[1] + (fill[3] - raw.h) / 2;
    } else {
        raw.w = float(fill[2] * a / b);
        raw.x = fill[0] + (fill[2] - raw.w) / 2;
    }
    re.R_DrawStretchRaw(&raw);
}

void CL_MovieClose() {
    const bool opened = cl_movie.active || cl_movie.decoder || cl_movie.temporary;
    if (!opened)
        return;
    S_StreamStop(MOVIE_STREAM);
    if (cl_movie.suspended_music)
        CL_MusicResumeFromSuspend();
    if (cl_renderer_ready && re.R_DrawStretchRaw)
        re.R_DrawStretchRaw(nullptr);
    for (movie_picture_t &slot : cl_movie.ring)
        free(slot.pixels);
    free(cl_movie.shown);
    if (cl_movie.decoder)
        FreeDecoder(cl_movie.decoder);
    if (cl_movie.temporary && cl_movie.path[0])
        unlink(cl_movie.path);
    memset(&cl_movie, 0, sizeof(cl_movie));
    cl_movie.video_stream = cl_movie.audio_stream = -1;
}

void CL_MovieSweepTemporaryFiles() { CL_DecoderSweepTemporaryFiles(kTemporaryPrefix); }
