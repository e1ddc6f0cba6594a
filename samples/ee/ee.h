/* Declarations for EE sample programs: kernel calls and freestanding routines. */
#ifndef SAMPLES_EE_H
#define SAMPLES_EE_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef int s32;

void *memcpy(void *dst, const void *src, unsigned n);
void *memmove(void *dst, const void *src, unsigned n);
void *memset(void *dst, int c, unsigned n);
int memcmp(const void *a, const void *b, unsigned n);
unsigned strlen(const char *s);

/* CreateThread's parameter block: entry at +4, stack +8, size +12, gp +16,
 * priority +20, attr +28, option +32. */
typedef struct {
    int status;
    void (*func)(void *);
    void *stack;
    int stack_size;
    void *gp_reg;
    int initial_priority;
    int current_priority;
    u32 attr;
    u32 option;
} ThreadParam;

/* ReferThreadStatus writes twelve words. */
typedef struct {
    int status; /* 1 running, 2 ready, 4 waiting, 8 suspended, 16 dormant */
    void (*func)(void *);
    void *stack;
    int stack_size;
    void *gp_reg;
    int initial_priority;
    int current_priority;
    u32 attr;
    u32 option;
    int wait_type; /* 1 sleeping, 2 semaphore */
    int wait_id;
    int wakeup_count;
} ThreadStatus;

/* CreateSema reads max_count (+4), init_count (+8), attr (+16), option (+20);
 * ReferSemaStatus writes the first four words. */
typedef struct {
    int count;
    int max_count;
    int init_count;
    int wait_threads;
    u32 attr;
    u32 option;
} SemaParam;

int SetGsCrt(int interlace, int mode, int field);
void Exit(int status) __attribute__((noreturn));
int AddIntcHandler(int cause, int (*handler)(int cause, void *arg), int next, void *arg);
int RemoveIntcHandler(int cause, int id);
int AddDmacHandler(int channel, int (*handler)(int channel, void *arg), int next, void *arg);
int RemoveDmacHandler(int channel, int id);
int EnableIntc(int cause);
int DisableIntc(int cause);
int EnableDmac(int channel);
int DisableDmac(int channel);
/* The handler gets the alarm's slot, the horizontal-sync count and arg. */
int SetAlarm(u32 lines, void (*handler)(int id, u32 hsync, void *arg), void *arg);
int ReleaseAlarm(int id);
int iSetAlarm(u32 lines, void (*handler)(int id, u32 hsync, void *arg), void *arg);
int CreateThread(ThreadParam *param);
int DeleteThread(int id);
int StartThread(int id, void *arg);
void ExitThread(void);
void ExitDeleteThread(void);
int TerminateThread(int id);
int ChangeThreadPriority(int id, int priority);
int RotateThreadReadyQueue(int priority);
int ReleaseWaitThread(int id);
int GetThreadId(void);
int ReferThreadStatus(int id, ThreadStatus *info);
int SleepThread(void);
int WakeupThread(int id);
int iWakeupThread(int id);
int CancelWakeupThread(int id);
int SuspendThread(int id);
int ResumeThread(int id);
void *EndOfHeap(void);
int CreateSema(SemaParam *param);
int DeleteSema(int id);
int SignalSema(int id);
int iSignalSema(int id);
int WaitSema(int id);
int PollSema(int id);
int ReferSemaStatus(int id, SemaParam *info);
int GetOsdConfigParam(void *out);
void FlushCache(int mode);
u32 GsGetIMR(void);
u32 GsPutIMR(u32 imr);
int SetSyscall(int number, void *fn);
u32 GetMemorySize(void);

/* One SIF DMA transfer from EE memory into IOP memory. */
typedef struct {
    u32 src;  /* EE address */
    u32 dest; /* IOP address */
    u32 size; /* bytes */
    u32 attr;
} SifDmaRecord;

/* Negative while a transfer is still under way. */
int SifDmaStat(u32 id);
/* Starts the transfers in order; the id is for SifDmaStat. */
u32 SifSetDma(SifDmaRecord *records, int count);
int SifSetReg(int reg, u32 value);
u32 SifGetReg(int reg);

#endif
