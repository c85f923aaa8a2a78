// Movies and model cinematics: video files decoded with FFmpeg and shown over everything with their
// sound on stream 0, models whose sequences the renderer plays through their cameras, and the queue.
#pragma once

#include <cstdint>

#include "modules/prask/prask.h"

constexpr int MOVIE_RING = 3;                  // decoded pictures waiting at most
constexpr int MOVIE_PACKETS_PER_PUMP = 128;
constexpr uint32_t MOVIE_AUDIO_FRAMES = 44100; // one second of sound kept in stream 0
constexpr int MOVIE_STREAM = 0;
constexpr int MOVIE_MAX_SIDE = 8192;           // larger pictures are refused
constexpr int CINEMATIC_QUEUE = 8;
constexpr int CINEMATIC_PATH = 256;

struct movie_decoder_t;  // FFmpeg's contexts, in cl_movie.cpp

struct movie_picture_t {
    uint8_t *pixels;
    int64_t pts_ms;
};

struct cl_movie_t {
    uint8_t active;
    uint8_t temporary;        // path is an archive extract, deleted on close
    uint8_t suspended_music;  // this movie suspended the music
    char name[CINEMATIC_PATH];
    char path[CINEMATIC_PATH];  // the disk file opened
    movie_decoder_t *decoder;
    int32_t video_stream, audio_stream;  // -1: none
    int32_t frame_ms;
    uint32_t start_ms;
    int64_t first_pts_ms;  // INT64_MIN until the first timestamp
    int64_t next_ms;
    int32_t width, height;
    movie_picture_t ring[MOVIE_RING];
    int32_t ring_head, ring_count;
    uint8_t *shown;
    uint8_t shown_any;
    uint8_t input_ended, video_flushed, audio_flushed;
};
extern cl_movie_t cl_movie;

struct cl_model_cinematic_t {
    rhandle_t model;
    uint32_t sequences, cameras;
    uint8_t active;
    uint32_t generation;
    uint32_t sequence;
    uint32_t sequence_ms;  // at least 1
    uint32_t sequence_start, last_draw;
    uint8_t suspended_music;
};
extern cl_model_cinematic_t cl_model_cinematic;

struct cl_cinematic_entry_t {
    uint8_t is_model;
    char path[CINEMATIC_PATH];
};
struct cl_cinematic_queue_t {
    cl_cinematic_entry_t entries[CINEMATIC_QUEUE];
    int32_t count;
};
extern cl_cinematic_queue_t cl_cinematic_queue;

// The queue and the session around it.
void CL_QueueCinematic(const char *path, bool is_model);
bool CL_StartNextCinematic(bool allow_movies);  // true when one started
void CL_CancelCinematicSession();
int CL_CinematicQueueCount();  // queued entries whose path is not empty

// Both kinds.
void CL_MovieInit();      // registers playmovie once
void CL_MovieShutdown();  // removes it and ends both kinds
void CL_MovieUpdate();    // per client frame
void CL_MovieDraw();      // drawn first by the screen
bool CL_MovieKeyEvent(int key, bool down);  // true when taken
bool CL_MovieActive();    // a movie or a model cinematic runs
void CL_MovieCancel();    // ends whichever runs
void CL_Movie_f();

// Movies (cl_movie.cpp).
bool CL_PlayMovie(const char *path);
bool CL_MoviePlaying();
void CL_MovieClose();
void CL_MovieFrame();  // the movie's own per-frame step
void CL_MovieDrawPicture();
void CL_MovieSweepTemporaryFiles();

// Model cinematics.
bool CL_PlayModelCinematic(const char *path);
bool CL_ModelCinematicPlaying();
void CL_ModelCinematicFrame();
void CL_ModelCinematicDraw();
void CL_ModelCinematicClose();
