// Whether this machine has something to play sound on, looked for as the
// audio output looks for it: then the no-device paths cannot be seen here.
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
