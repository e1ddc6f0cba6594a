/* Tagged log lines, the fatal stop and the EE-side debugging aids. */
#ifndef TOVASK_LOG_H
#define TOVASK_LOG_H

#include "r5900.h"

EE_EXTERN_C_BEGIN

/* 0 silences log_printf; verbose paths test > 1 and > 2. */
extern int log_level;

/* "[%-6s %5u] " with the tag and the vertical-blank count, the message, a newline. */
void log_printf(const char *tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Prints the fatal report (registers of ctx when given) and ends with status 1. */
__attribute__((noreturn)) void ee_fatal(EeCpu *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* What the game adds to the fatal report, set by the game at start-up
 * (log_services_set). A null field, or nothing set, leaves it out. */
typedef struct LogServices {
    /* Once per general register 1 to 31, with its name and low 32 bits. */
    void (*freed_block_report)(const char *reg_name, uint32_t value);
} LogServices;
void log_services_set(const LogServices *s);

/* Memory watch (TOVASK_WATCH); once per vertical blank from the kernel, with
 * the interrupt context for slow-path reads. */
void ee_watch_vblank(EeCpu *irq_ctx);

EE_EXTERN_C_END

#endif
