// What the SPU2's own files share: the voice renderer and the reverb.
#pragma once

#include <cstdint>

#include "spu2.h"

// spu2_voice.cpp: ADPCM blocks, sample fetch with pitch and interpolation, envelopes.
// Decodes one 16-byte block into 28 samples, carrying the two history samples.
void spu2_adpcm_decode(const uint8_t *block, int16_t *out, int16_t *last, int16_t *second);
// One envelope step (a frame) of a voice.
void spu2_envelope_step(Spu2Voice *v);
// Adds n frames of voice v of core c to the dry arrays and, when wet, to the
// reverb inputs; stops early when the voice turns off.
void spu2_voice_render(int core, int v, float *dry_l, float *dry_r, float *wet_l, float *wet_r, uint32_t n, bool wet);

// spu2_reverb.cpp: the reverb at half the output rate in the core's work area.
bool spu2_reverb_on(const Spu2Core *c);
// Feeds n frames of reverb input and adds the reverb's output to (l, r).
void spu2_reverb_run(Spu2Core *c, const float *in_l, const float *in_r, float *l, float *r, uint32_t n);
