/* Stand-in for a release's boot executable: a small program that runs on the
 * EE kernel and ends through Exit. RELEASE_TAG differs per release, so the two
 * builds have different digests. */
#include "ee.h"

const char release_tag[] = RELEASE_TAG;

static u32 mix(u32 h, u32 v)
{
    return (h ^ v) * 16777619u;
}

int main(void)
{
    u32 h = 2166136261u;
    for (unsigned i = 0; i < sizeof release_tag; i++) h = mix(h, (u8)release_tag[i]);
    return h == 0 ? 1 : 0;
}
