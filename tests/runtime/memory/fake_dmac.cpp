/*
 * Replaces the DMA controller and GS calls for the tests: calls record arguments or counts in one
 * global, which also supplies the busy answer.
 */
#include "fake_dmac.h"

#include "gs/dmac.h"

FakeDmac fake_dmac;

uint32_t dmac_read(uint32_t addr)
{
    fake_dmac.read_addr = addr;
    return FAKE_DMAC_READ | (addr & 0xFFFFu);
}

int dmac_write(EeCpu *, uint32_t addr, uint32_t value)
{
    fake_dmac.writes++;
    fake_dmac.write_addr = addr;
    fake_dmac.write_value = value;
    return addr < FAKE_DMAC_DECLINES;
}

int gs_thread_busy()
{
    return fake_dmac.busy;
}

void gs_picture_flip()
{
    fake_dmac.flips++;
}
