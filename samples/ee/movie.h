/* The European stand-in's opening movie, played through the game's movie
 * task from the scene's first frame on. */
#ifndef SAMPLES_EE_MOVIE_H
#define SAMPLES_EE_MOVIE_H

#include "ee.h"

/* pad_area: the two pad frames of port 1. Writes the movie name table and
 * makes the task. */
void movie_begin(volatile const u8 *pad_area);
/* Runs the task once; 1 while it lasts. */
int movie_frame(void);

#endif
