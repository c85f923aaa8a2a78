// Music decoding: one music file at a time through FFmpeg, resampled to 44100 Hz stereo S16 and
// kept half a second ahead in stream 1; archive members are extracted to a per-process file.
//
// Files can come from a downloaded map, so the input opens with the "file" protocol only and a
// whitelist of ordinary audio containers: no playlist-style container reaches other files or
// addresses. Converted frames that stream 1 cannot take yet wait in a pending buffer for the next
// frame instead of failing the track.
#include "client/cl_music.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_ffmpeg.h"
#include "client/snd.h"
#include "common/files.h"

struct music_decoder_t {
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    decoder_sound_t sound;  // converted frames stream 1 has not taken wait here
    bool flush_sent = false;
};

music_resolve_fn cl_music_resolve = CL_MusicResolveFile;

namespace {

constexpr const char *kContainers = "wav,w64,mp3,flac,ogg,aiff,mov,matroska,aac,wv";

bool FlushPending(music_decoder_t *d) { return CL_DecoderSoundFlush(&d->sound, MUSIC_STREAM); }

bool ConvertFrame(music_decoder_t *d, AVFrame *frame) {
    if (!CL_DecoderSoundConvert(&d->sound, frame))
        return false;
    FlushPending(d);
    return true;
}

// Receives every frame the decoder has ready.
bool Drain(music_decoder_t *d) {
    for (;;) {
        const int r = ff::avcodec_receive_frame(d->codec, d->frame);
        if (r == AVERROR(EAGAIN))
            return true;
        if (r == AVERROR_EOF) {
            cl_music.decoder_drained = 1;
            return true;
        }
        if (r < 0)
            return false;
        const bool ok = ConvertFrame(d, d->frame);
        ff::av_frame_unref(d->frame);
        if (!ok)
            return false;
    }
}

bool SendPacket(music_decoder_t *d, const AVPacket *packet) {
    for (;;) {
        const int r = ff::avcodec_send_packet(d->codec, packet);
        if (r == AVERROR(EAGAIN)) {  // the decoder is full: take its frames first
            if (!Drain(d) || cl_music.decoder_drained)
                return false;
            continue;
        }
        if (r == AVERROR_INVALIDDATA)
            return true;  // one damaged packet costs its own audio only
        return r >= 0 || r == AVERROR_EOF;
    }
}

void FreeDecoder(music_decoder_t *d) {
    CL_DecoderSoundFree(&d->sound);
    ff::av_frame_free(&d->frame);
    ff::av_packet_free(&d->packet);
    ff::avcodec_free_context(&d->codec);
    ff::avformat_close_input(&d->format);
    delete d;
}

}  // namespace

bool CL_MusicResolveFile(const char *name, char *path, int size, bool *temporary) {
    return CL_DecoderResolveFile(name, "qlm-music-", path, size, temporary);
}

bool CL_MusicOpenDecoder(const char *name) {
    CL_MusicCloseDecoder();
    snprintf(cl_music.path, sizeof(cl_music.path), "%s", name ? name : "");
    bool temporary = false;
    char disk[MAX_OSPATH];
    if (!name || !*name || !cl_music_resolve || !cl_music_resolve(name, disk, sizeof(disk), &temporary)) {
        cl_music.path[0] = '\0';
        return false;
    }
    if (temporary) {
        snprintf(cl_music.path, sizeof(cl_music.path), "%s", disk);
        cl_music.temporary = 1;
    }
    if (!CL_FfmpegLoad()) {
        CL_MusicCloseDecoder();
        return false;
    }
    auto *d = new music_decoder_t;
    cl_music.decoder = d;

    const int opened = CL_FfmpegOpenInput(&d->format, disk, kContainers);
    const AVCodec *codec = nullptr;
    int index = -1;
    if (opened < 0 || ff::avformat_find_stream_info(d->format, nullptr) < 0 ||
        (index = ff::av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) < 0 || !codec ||
        !(d->codec = ff::avcodec_alloc_context3(codec)) ||
        ff::avcodec_parameters_to_context(d->codec, d->format->streams[index]->codecpar) < 0 ||
        ff::avcodec_open2(d->codec, codec, nullptr) < 0 || !(d->packet = ff::av_packet_alloc()) ||
        !(d->frame = ff::av_frame_alloc())) {
        CL_MusicCloseDecoder();
        return false;
    }
    cl_music.stream_index = index;
    return true;
}

bool CL_MusicDecoderHoldsFrames() { return cl_music.decoder && cl_music.decoder->sound.pending_count > 0; }

bool CL_MusicPumpDecoder() {
    music_decoder_t *d = cl_music.decoder;
    if (!d || !d->format || !d->codec)
        return false;
    if (!FlushPending(d))
        return true;  // stream 1 is full
    for (int packets = 0; packets < MUSIC_PACKETS_PER_PUMP; ++packets) {
        if (cl_music.decoder_drained || d->sound.pending_count > 0 ||
            S_StreamBufferedFrames(MUSIC_STREAM) >= MUSIC_BUFFER_FRAMES)
            return true;
        if (cl_music.input_ended) {
            if (!d->flush_sent) {
                d->flush_sent = true;
                if (!SendPacket(d, nullptr))
                    return false;
            }
            return Drain(d);
        }
        const int r = ff::av_read_frame(d->format, d->packet);
        if (r < 0) {
            cl_music.input_ended = 1;  // end of the input or a read error: what was read still plays
            continue;
        }
        const bool ours = d->packet->stream_index == cl_music.stream_index;
        const bool sent = !ours || SendPacket(d, d->packet);
        ff::av_packet_unref(d->packet);
        if (!sent || (ours && !Drain(d)))
            return false;
    }
    return true;
}

bool CL_MusicSeekDecoder(int ms) {
    music_decoder_t *d = cl_music.decoder;
    if (!d || !d->format || !d->codec || cl_music.stream_index < 0)
        return false;
    const AVStream *stream = d->format->streams[cl_music.stream_index];
    int64_t target = ff::av_rescale_q(ms, AVRational{1, 1000}, stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE)
        target += stream->start_time;
    if (ff::av_seek_frame(d->format, cl_music.stream_index, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    ff::avcodec_flush_buffers(d->codec);
    ff::av_packet_unref(d->packet);
    ff::av_frame_unref(d->frame);
    CL_DecoderSoundReset(&d->sound);
    d->flush_sent = false;
    cl_music.input_ended = cl_music.decoder_drained = 0;
    S_StreamStart(MUSIC_STREAM);
    cl_music.base_ms = ms;
    CL_MusicApplyVolume();
    CL_MusicSetPauseState();
    return true;
}

void CL_MusicCloseDecoder() {
    S_StreamStop(MUSIC_STREAM);
    if (cl_music.decoder)
        FreeDecoder(cl_music.decoder);
    cl_music.decoder = nullptr;
    if (cl_music.temporary && cl_music.path[0])
        unlink(cl_music.path);
    cl_music.temporary = 0;
    cl_music.path[0] = '\0';
    cl_music.stream_index = -1;
    cl_music.decoding = cl_music.input_ended = cl_music.decoder_drained = 0;
}

void CL_MusicSweepTemporaryFiles() { CL_DecoderSweepTemporaryFiles("qlm-music-"); }
