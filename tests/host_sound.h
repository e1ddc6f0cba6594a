// Whether this machine may have something to play sound on (a sound card, an
// ALSA configuration or a system-wide server): then the no-device paths
// cannot be seen here. Errs toward yes, as it only decides what to skip.
#pragma once

#include <glob.h>
#include <unistd.h>

inline bool machine_has_sound()
{
    glob_t g;
    bool pcm = glob("/dev/snd/pcmC*D*p", 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    globfree(&g);
    return pcm || access("/etc/asound.conf", F_OK) == 0 || access("/dev/dsp", F_OK) == 0 ||
           access("/run/pulse/native", F_OK) == 0;
}
