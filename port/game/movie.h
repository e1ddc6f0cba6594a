// Movie frames as the display side reaches them.
#pragma once

// Copies a frame newer than *seq (at most capacity pixels, RGBA) into dst and
// sets *w, *h, *seq: 1 while a movie plays and has a frame, else 0.
int movie_get_frame(void *dst, int capacity, int *w, int *h, int *seq);
