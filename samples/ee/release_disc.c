/* The European stand-in's disc library: ten functions at the addresses where
 * the game keeps the ones the runtime replaces (release.ld places them), and
 * the checks main runs through them. The bodies here answer differently from
 * the replacements, so a check fails when a call reaches a translation in
 * place of its replacement. */
#include "ee.h"

typedef struct {
    u32 lsn, size;
    char name[16];
    u8 date[8];
} CdFile;

/* noipa: no clone or inlined copy takes a call away from the fixed address. */
#define AT(sec) __attribute__((noipa, section(".cdlib." sec)))
int AT("cd_search_file") sceCdSearchFile(CdFile *file, const char *path)
{
    (void)file;
    (void)path;
    return -1;
}
int AT("cd_answer_0") cd_answer_0(void)
{
    return -1;
}
int AT("cd_init") sceCdInit(int mode)
{
    return mode - 100;
}
int AT("cd_answer_2a") cd_answer_2a(void)
{
    return -1;
}
int AT("cd_answer_2b") cd_answer_2b(void)
{
    return -1;
}
int AT("cd_read") sceCdRead(u32 lsn, u32 sectors, void *buf, void *mode)
{
    (void)lsn;
    (void)sectors;
    (void)buf;
    (void)mode;
    return -1;
}
int AT("cd_answer_14") cd_answer_14(void)
{
    return -1;
}
int AT("cd_last_error") cd_last_error(void)
{
    return -1;
}
int AT("cd_answer_1") cd_answer_1(void)
{
    return -1;
}
int AT("cd_mmode") sceCdMmode(int media)
{
    return media - 100;
}

static u8 sector[2 * 2048] __attribute__((aligned(64)));
static const char cnf[] = "BOOT2 = cdrom0:\\ZZEU_123.45;1";

/* Called through a pointer, the replacement is found through the table. */
int (*volatile init_by_pointer)(int) = sceCdInit;

int release_disc_checks(void)
{
    CdFile f;
    if (sceCdInit(0) != 1 || init_by_pointer(0) != 1) return 10;
    if (sceCdMmode(2) != 1) return 11;
    if (cd_answer_2a() != 2 || cd_answer_2b() != 2 || cd_answer_14() != 0x14 || cd_answer_1() != 1 ||
        cd_answer_0() != 0)
        return 12;
    memset(&f, 0xEE, sizeof f);
    if (sceCdSearchFile(&f, "\\SYSTEM.CNF;1") != 1) return 13;
    if (f.size < sizeof cnf - 1 || memcmp(f.name, "SYSTEM.CNF;1\0\0\0\0", 16) != 0) return 14;
    if (sceCdRead(f.lsn, 1, sector, 0) != 1 || cd_last_error() != 0) return 15;
    if (memcmp(sector, cnf, sizeof cnf - 1) != 0) return 16;
    if (sceCdSearchFile(&f, "\\ZZEU_123.45;1") != 1 || f.size < 2048) return 17;
    if (sceCdRead(f.lsn, 2, sector, 0) != 1 || memcmp(sector, "\177ELF", 4) != 0) return 18;
    memset(&f, 0xEE, sizeof f);
    if (sceCdSearchFile(&f, "\\NOFILE.BIN;1") != 0 || f.lsn != 0xEEEEEEEEu) return 19;
    return 0;
}
