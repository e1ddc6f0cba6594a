/* The European stand-in's memory-card library: functions at the addresses
 * where the game keeps the ones the runtime replaces (release.ld places
 * them), the game's semaphore signal that the request kick calls, and the
 * checks main runs through them: a save is looked for, written, listed, read
 * back and checked, so a second run loads what the first one left. The
 * bodies here answer -1, so a check fails when a call reaches a translation
 * in place of its replacement. */
#include "ee.h"

#define AT(sec) __attribute__((noipa, section(".mclib." sec)))
int AT("get_info") mc_get_info(int port, u32 *info)
{
    (void)port;
    (void)info;
    return -1;
}
int AT("nop_a") mc_nop_a(void)
{
    return -1;
}
int AT("nop_b") mc_nop_b(void)
{
    return -1;
}
int AT("lookup") mc_lookup(int port, const char *path, void *info)
{
    (void)port;
    (void)path;
    (void)info;
    return -1;
}
int AT("read") mc_read(void)
{
    return -1;
}
int AT("create") mc_create(int port, const char *path, int mode)
{
    (void)port;
    (void)path;
    (void)mode;
    return -1;
}
int AT("write") mc_write(void)
{
    return -1;
}
int AT("delete") mc_delete(int port, const char *path)
{
    (void)port;
    (void)path;
    return -1;
}
int AT("chdir") mc_chdir(int port, const char *path, char *now)
{
    (void)port;
    (void)path;
    (void)now;
    return -1;
}
int AT("list_dir") mc_list_dir(void)
{
    return -1;
}
int AT("nop_c") mc_nop_c(void)
{
    return -1;
}
int AT("rename") mc_rename(int port, const char *path, const char *to)
{
    (void)port;
    (void)path;
    (void)to;
    return -1;
}
int AT("request_kick") mc_request_kick(void)
{
    return -1;
}
void AT("sema_signal") game_sema_signal(int id)
{
    SignalSema(id);
}

/* The replacements take a fifth and sixth argument in t0 and t1, which this
 * ABI passes on the stack: release_card_calls.S moves them. */
int card_read(int port, const char *path, void *buf, u32 offset, u32 count);
int card_write(int port, const char *path, const void *buf, u32 offset, u32 count);
int card_list(int port, const char *pattern, u32 skip, u32 max, void *entries, u32 *count);

#define OK 0
#define NO_ENTRY 0x81010002
#define EXISTS 0x81010017

typedef struct {
    u16 attributes, pad0;
    u32 size;
    u8 created[8], pad1[8], modified[8], pad2[32];
    char name[32];
    u8 rest[416];
} FileInfo;

typedef struct {
    u8 created[8], modified[8];
    u32 size;
    u16 attributes, zero;
    char name[32];
} DirEntry;

#define SAVE_SIZE 256
typedef struct {
    char magic[8];
    u32 runs;
    u8 body[SAVE_SIZE - 16];
    u32 sum;
} Save;

static Save save, back;
static FileInfo info;
static DirEntry entries[8];

static u32 save_sum(const Save *s)
{
    u32 h = 2166136261u;
    const u8 *p = (const u8 *)s;
    for (unsigned i = 0; i < SAVE_SIZE - 4; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

static int save_good(const Save *s)
{
    return memcmp(s->magic, "TOVASKSV", 8) == 0 && s->sum == save_sum(s);
}

/* The game's card request record and the word holding its semaphore id. */
#define MC_REQUEST ((volatile u32 *)0x50BDC0)
#define MC_SEMA ((volatile u32 *)0x51E184)

static int kick_checks(void)
{
    SemaParam p = {0, 1, 0, 0, 0, 0};
    int id = CreateSema(&p);
    if (id < 0) return 0;
    MC_REQUEST[1] = 5;
    for (int i = 0; i < 4; i++) MC_REQUEST[3 + i] = 0x1000 + i;
    memcpy((char *)MC_REQUEST + 1052, "save", 5);
    *MC_SEMA = (u32)id;
    mc_request_kick();
    return PollSema(id) == id;
}

int release_card_checks(void)
{
    u32 words[3] = {0, 0, 0}, count = 99;
    char now[64];
    if (mc_get_info(0, words) != OK || words[0] != 2 || words[1] != 1 || words[2] != 7000) return 30;
    if (mc_nop_a() != OK || mc_nop_b() != OK || mc_nop_c() != OK) return 31;

    /* A save from an earlier run is loaded and checked. */
    u32 runs = 0;
    int found = mc_lookup(0, "/TOVASK/SAVE.BIN", &info);
    if (found == OK) {
        if (info.attributes != 0x8497 || info.size != SAVE_SIZE) return 32;
        if (card_read(0, "/TOVASK/SAVE.BIN", &back, 0, SAVE_SIZE) != OK || !save_good(&back)) return 32;
        runs = back.runs;
    } else if ((u32)found != NO_ENTRY) {
        return 32;
    }

    int r = mc_create(0, "/TOVASK", 0x20);
    if ((r != OK && (u32)r != EXISTS) || (u32)mc_create(0, "/TOVASK", 0) != EXISTS) return 33;
    r = mc_create(0, "/TOVASK/SAVE.BIN", 0);
    if (r != OK && (u32)r != EXISTS) return 33;

    memcpy(save.magic, "TOVASKSV", 8);
    save.runs = runs + 1;
    for (unsigned i = 0; i < sizeof save.body; i++) save.body[i] = (u8)(i * 7 + runs);
    save.sum = save_sum(&save);
    if (card_write(0, "/TOVASK/SAVE.BIN", &save, 0, SAVE_SIZE) != OK) return 34;

    if (mc_chdir(0, "/TOVASK", now) != OK || memcmp(now, "/TOVASK", 8) != 0) return 35;
    if (mc_lookup(0, "SAVE.BIN", &info) != OK || info.size != SAVE_SIZE) return 35;

    if (card_list(0, "/TOVASK/*.BIN", 0, 8, entries, &count) != OK || count < 1) return 36;
    int listed = 0;
    for (u32 i = 0; i < count && i < 8; i++)
        if (memcmp(entries[i].name, "SAVE.BIN", 9) == 0 && entries[i].size == SAVE_SIZE &&
            entries[i].attributes == 0x8497)
            listed = 1;
    if (!listed) return 36;

    /* Read back relative to the current folder, past the end: zeros. */
    static u8 tail[SAVE_SIZE + 16];
    memset(tail, 0xEE, sizeof tail);
    if (card_read(0, "SAVE.BIN", tail, 0, sizeof tail) != OK || memcmp(tail, &save, SAVE_SIZE) != 0) return 37;
    for (unsigned i = SAVE_SIZE; i < sizeof tail; i++)
        if (tail[i]) return 37;

    /* A rename never replaces a save; a scratch file comes and goes. */
    r = mc_create(0, "TMP.BIN", 0);
    if (r != OK && (u32)r != EXISTS) return 38;
    if ((u32)mc_rename(0, "TMP.BIN", "SAVE.BIN") != NO_ENTRY) return 38;
    if (mc_rename(0, "TMP.BIN", "GONE.BIN") != OK || mc_delete(0, "GONE.BIN") != OK) return 38;
    if ((u32)mc_lookup(0, "GONE.BIN", 0) != NO_ENTRY) return 38;
    if (mc_chdir(0, "/", 0) != OK) return 38;

    if (!kick_checks()) return 39;
    return 0;
}
