// Movie playback as the audio output and the display see it.
#pragma once

// Adds the playing movie's sound to a block of interleaved stereo floats;
// called from the audio callback.
void movie_mix_audio(float *buf, int frames);
// Copies a frame newer than *seq (at most capacity pixels, RGBA) into dst and
// sets *w, *h, *seq: 1 while a movie plays and has a frame, else 0.
int movie_get_frame(void *dst, int capacity, int *w, int *h, int *seq);
