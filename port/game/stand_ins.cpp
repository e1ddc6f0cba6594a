// Minimal definitions of the game hooks' operations until they land. Each goes
// when its owner does; all are weak.
#include "game/movie.h"
#include "runtime/runtime.h"

// Movies: none plays.
__attribute__((weak)) int movie_get_frame(void *, int, int *, int *, int *)
{
    return 0;
}

// Movie playback: no movie, no sound from it.
__attribute__((weak)) void movie_mix_audio(float *, int) {}
