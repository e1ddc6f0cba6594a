/* The European stand-in's movie: the game's movie task at the address where
 * the game keeps it (the runtime replaces it with its player), and the three
 * game functions the player calls, at theirs (release.ld places them all).
 * The name table goes to the game's address at run time: data there would
 * grow the file to megabytes. */
#include "movie.h"

#define MOVIE_NAMES ((volatile u32 *)0x004FFCD0)

/* The task object as the game lays it out. */
typedef struct {
    u16 state; /* 0 start, 1 playing, 2 finishing */
    u8 pad0[62];
    u16 movie; /* index into the name table */
    u16 pad1;
    u32 done;
    u8 skipped;
    u8 pad2[7];
} MovieTask;

typedef struct {
    volatile const u8 *area;
    u32 before; /* buttons held at the last look */
} PadManager;

static const char opening[] = "OPENING.MPG";
static MovieTask task;
static int task_live;
static PadManager pads;

#define AT(sec) __attribute__((noipa, section(".movie." sec)))

PadManager *AT("pad_manager") game_pad_manager(void)
{
    return &pads;
}

void AT("task_end") game_task_end(MovieTask *t)
{
    if (t == &task) task_live = 0;
}

/* Buttons (active high) down now and not at the last look, from the newer of
 * the two frames by their counters. */
u32 AT("pad_pressed") game_pad_pressed(PadManager *m, int port)
{
    (void)port;
    volatile const u8 *f = m->area;
    u32 n0 = f[88] | f[89] << 8 | f[90] << 16 | (u32)f[91] << 24;
    u32 n1 = f[216] | f[217] << 8 | f[218] << 16 | (u32)f[219] << 24;
    if ((s32)(n1 - n0) > 0) f += 128;
    u32 held = ~(u32)(f[2] | f[3] << 8) & 0xFFFF;
    u32 pressed = held & ~m->before;
    m->before = held;
    return pressed;
}

/* The game's own player, which the runtime's takes the place of: this one
 * ends at once, so a movie shows only through the replacement. */
void AT("task") movie_task(MovieTask *t)
{
    game_pad_pressed(game_pad_manager(), -1);
    t->done = 0;
    game_task_end(t);
}

void movie_begin(volatile const u8 *pad_area)
{
    MOVIE_NAMES[0] = 0;
    MOVIE_NAMES[1] = (u32)opening;
    pads.area = pad_area;
    pads.before = 0;
    memset(&task, 0, sizeof task);
    task.movie = 1;
    task_live = 1;
}

int movie_frame(void)
{
    if (task_live) movie_task(&task);
    return task_live;
}
