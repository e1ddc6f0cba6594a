/* A module whose thread never blocks: it jumps to itself for ever. */
void spin(void *arg);
int CreateThread(const unsigned *param);
int StartThread(int id, void *arg);

/* attr, option, entry, stack size, priority */
static const unsigned param[5] = {0, 0, (unsigned)spin, 0x400, 30};

int _start(void)
{
    int id = CreateThread(param);
    if (id <= 0 || StartThread(id, 0) != 0) return 1;
    return 0;
}
