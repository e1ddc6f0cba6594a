// Movie playback: the game's movie task, replaced by a player that decodes
// the movie file from the disc image with FFmpeg on a "movie" thread, and
// what the audio output and the display take from it.
#pragma once

#include <cstdint>

#include "runtime/r5900.h"

// The game's movie task, run once per frame while the task exists; bound by
// port/hooks.txt. a0 = the task object.
extern "C" void movie_task_hook(EeCpu *c);

// Adds the playing movie's sound to a block of interleaved stereo floats;
// called from the audio callback.
void movie_mix_audio(float *buf, int frames);
// Copies a frame newer than *seq (at most capacity pixels, RGBA) into dst and
// sets *w, *h, *seq: 1 while a movie plays and has a frame, else 0.
int movie_get_frame(void *dst, int capacity, int *w, int *h, int *seq);
// 1 when the movie thread has nothing to do until its clock moves on: no
// movie plays, it has ended, or it waits for a later time.
int movie_settled();
