// Platform helpers shared by the subsystems, and the sampling profiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <pthread.h>

// Folder of the running program; 0 or -1.
int exe_dir(char *buf, size_t size);
// Data folder ("…/tovask"), created when missing; cache folder, not created.
// Both return 0, or -1 with buf empty when no home folder can be found.
int data_dir(char *buf, size_t size);
int cache_dir(char *buf, size_t size);

// Opens a regular file for reading without blocking on a FIFO or a device:
// the descriptor, or -1 (errno set) for anything else.
int open_regular_file(const char *path);
// The same as a stdio stream for reading, or null.
FILE *open_regular_stream(const char *path);
// Replaces the file at path with n bytes: written to a new file beside it,
// then renamed over it, so a FIFO or a device of that name is never opened
// and no reader sees half a file. 0, or -1 (errno set) with nothing changed.
int write_file_replacing(const char *path, const void *data, size_t n);

void *mem_aligned_alloc(size_t alignment, size_t size);
void mem_free(void *p);

// '*' any run, '?' any one character, case-sensitive; 1 on a match.
int wildcard_match(const char *pattern, const char *name);

// Whether the processor has AVX2, for code that picks its form at run time;
// safe to call from static initialisers.
bool cpu_has_avx2();

double cpu_seconds();
uint64_t monotonic_ns();
// Absolute sleep until a monotonic time in nanoseconds.
void sleep_until(uint64_t monotonic_deadline_ns);

void thread_set_name(pthread_t thread, const char *name);
[[noreturn]] void pause_forever();

void prof_start();
void prof_report();
