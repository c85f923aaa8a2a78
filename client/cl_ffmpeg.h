// FFmpeg for the client's decoders (music and movies): its functions as pointers bound at first use,
// and what both decoders share: the guarded input open, the archive extract and its sweep.
//
// FFmpeg is loaded with dlopen, not linked: its libraries and their dependencies cost a process tens
// of milliseconds to start, which a dedicated server or a silent client never repays.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define QLM_FF_AVUTIL(X) X(av_log_set_level) X(av_log_set_callback) X(av_log_default_callback) X(av_dict_set) X(av_dict_free) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) X(av_rescale_q) X(av_channel_layout_uninit) X(av_channel_layout_copy) X(av_channel_layout_compare)
#define QLM_FF_AVCODEC(X) X(avcodec_alloc_context3) X(avcodec_parameters_to_context) X(avcodec_open2) X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(av_packet_move_ref) X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_flush_buffers) X(avcodec_free_context)
#define QLM_FF_AVFORMAT(X) X(avformat_open_input) X(avformat_find_stream_info) X(av_find_best_stream) X(av_read_frame) X(av_seek_frame) X(avformat_close_input)
#define QLM_FF_SWRESAMPLE(X) X(swr_alloc_set_opts2) X(swr_init) X(swr_free) X(swr_get_out_samples) X(swr_convert)
#define QLM_FF_SWSCALE(X) X(sws_getContext) X(sws_scale) X(sws_freeContext)

namespace ff {
#define QLM_FF_EXTERN(name) extern decltype(&::name) name;
QLM_FF_AVUTIL(QLM_FF_EXTERN)
QLM_FF_AVCODEC(QLM_FF_EXTERN)
QLM_FF_AVFORMAT(QLM_FF_EXTERN)
QLM_FF_SWRESAMPLE(QLM_FF_EXTERN)
QLM_FF_SWSCALE(QLM_FF_EXTERN)
#undef QLM_FF_EXTERN
}  // namespace ff

// True once avutil, swresample, avcodec and avformat are bound; a failure is reported once on
// stderr and every later call fails too. FFmpeg's own log is then set to errors only.
bool CL_FfmpegLoad();
// The same, and swscale (pictures) too.
bool CL_FfmpegLoadScaler();

// Opens a decoder's input: the "file" protocol only, a "file:" address and only the given
// containers, so no playlist-style container reaches other files or addresses. FFmpeg's result.
int CL_FfmpegOpenInput(AVFormatContext **input, const char *disk_path, const char *containers);

// Decoded sound resampled to 44100 Hz stereo S16 for a mixer stream. Frames the stream cannot take
// yet wait here for a later call; a frame of another rate, format or layout rebuilds the resampler
// after what the old one still holds.
struct decoder_sound_t {
    SwrContext *resampler = nullptr;
    int in_rate = 0, in_format = -1;  // what the resampler was made for
    AVChannelLayout in_layout{};
    int16_t *pending = nullptr;  // converted stereo frames the stream has not taken
    uint32_t pending_start = 0, pending_count = 0, pending_capacity = 0;
};
// Converts one frame after the pending ones; false when it cannot (no rate or channels, no memory).
bool CL_DecoderSoundConvert(decoder_sound_t *sound, AVFrame *frame);
// Hands pending frames to the stream; true when none is left.
bool CL_DecoderSoundFlush(decoder_sound_t *sound, int stream);
void CL_DecoderSoundReset(decoder_sound_t *sound);  // forgets the resampler and the pending frames
void CL_DecoderSoundFree(decoder_sound_t *sound);

// Where a decoder reads a game file from: a loose file's disk path, or the archive member extracted
// to "<prefix><pid>.tmp" in the user folder (removed first; temporary set). Names with ".." fail.
bool CL_DecoderResolveFile(const char *name, const char *prefix, char *path, int size, bool *temporary);
// Removes "<prefix><pid>.tmp" files in the user folder whose process is gone.
void CL_DecoderSweepTemporaryFiles(const char *prefix);
