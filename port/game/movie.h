// Movie playback as the audio output sees it.
#pragma once

// Adds the playing movie's sound to a block of interleaved stereo floats;
// called from the audio callback.
void movie_mix_audio(float *buf, int frames);
