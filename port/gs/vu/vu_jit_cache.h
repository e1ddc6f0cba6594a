// The compile service's files and compiler: the private cache folders, the
// clean-up of old hash folders, pid-named writes, gcc runs without a shell
// that end with this program, and the check of an object before it is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 for the cache's own file kinds: at least three characters ending in ".c",
// or at least four ending in ".so".
int vujit_is_cache_file(const char *name);

// Creates (mode 0700) and checks base and each level of rel below it ("a/b/c"):
// every level must be a directory owned by this user and not writable by
// group or others; the levels of rel must not be links (the base may be one,
// and is checked where it leads). 1 when all pass; else 0 with the reason in why.
int vujit_prepare_folders(const char *base, const char *rel, char *why, size_t why_size);

// Holds folder for this process (a shared lock on it, kept until the process
// ends), so that no other start's clean-up removes it. The descriptor, or -1
// when the folder at that path is no longer the one locked (removed
// meanwhile: create it again and retry), -2 when it cannot be opened. Where
// the file system has no locks, the folder is used unheld (and then never
// taken as free by a clean-up either).
int vujit_hold_folder(const char *folder);

// Writes data to folder/temp (created new, links not followed), then renames
// it to folder/name. 1 on success.
int vujit_write_file(const char *folder, const char *temp, const char *name, const void *data, size_t size);

// Clean-up of the vu folder: cache files go, and hash folders other than
// current that no live process holds; in current only temporaries of
// processes that no longer run, and the objects such a process was loading
// or first running when it ended: those programs are refused from then on.
// Returns the number of files removed.
unsigned vujit_clean_folder(const char *vu_folder, const char *current);

// Marks, for the next start, that this process is loading or first running
// the object of key in folder; 1 when the mark was made. A mark left by a
// process that ended refuses the key (vujit_clean_folder).
int vujit_trial_begin(const char *folder, unsigned long long key);
void vujit_trial_end(const char *folder, unsigned long long key);
// 1 when key is refused in folder: its object once ended a run.
int vujit_refused(const char *folder, unsigned long long key);

// Forces a written file to the disk (before it is renamed into place); 1 on success.
int vujit_sync_file(const char *path);

// vu_jit_object.cpp: why an object cannot be loaded safely, or null. It must
// be an x86-64 ELF shared object whose headers and segments lie inside it.
const char *vujit_object_fault(const uint8_t *data, size_t size);
// The same for the file at path (a regular file, links not followed), which
// must also match the seal beside it ("<name>.sum" for "<name>.so").
const char *vujit_check_object(const char *path);
// A seal records what a good object is: its digest and size as one line.
// The seal of data; and of the file at path (1 on success).
void vujit_seal_text(const uint8_t *data, size_t size, char *out, size_t out_size);
int vujit_seal_file(const char *path, char *out, size_t out_size);
// Four 64-bit lanes over the bytes (the last word padded with zeros), mixed
// into seed: the image hash of VU1 micro memory and the objects' digest.
uint64_t vujit_lane_hash(uint64_t seed, const uint8_t *data, size_t size);

// The first executable "gcc" in an absolute folder of PATH, 1 when found.
int vujit_find_gcc(char *out, size_t size);
// What -march=native builds for on this machine (the processor's identity
// and the instruction sets it and the system enable), as text.
void vujit_target_text(char *out, size_t size);

// How one gcc run ended.
struct VujitRun {
    int started;    // 0: the process could not be started
    int timed_out;  // 1: its group was killed at the time limit
    int limit_ms;
    int status;  // wait status
};
// The outcome as a phrase for a log line: "<what> exited with status 1".
void vujit_run_text(const VujitRun *r, const char *what, char *out, size_t size);
// The compiler's "--version" output (at most size - 1 bytes), 1 on success.
int vujit_gcc_version(const char *gcc, char *out, size_t size, VujitRun *r);
// gcc with the service's options from source to object, its messages into
// log_fd; ahead-of-time jobs run at a lower priority. 1 only for a normal
// exit with status 0 within the time limit.
int vujit_compile(const char *gcc, const char *source, const char *object, int lowered, int log_fd, VujitRun *r);
// Kills the process group of every gcc still running and starts no more; an
// exit action. A start under way is waited for, so none slips past it.
// However the program ends, a helper process that outlives it by moments
// kills every group left, and each gcc itself dies with its parent.
void vujit_kill_compilers();
// 1 once vujit_kill_compilers ran: the program is exiting.
int vujit_compilers_stopped();

// Tests only, before the service starts: the folder the runtime sources are
// looked for in, and the compiler to run (empty: the defaults).
void vujit_set_paths_for_test(const char *root, const char *gcc);
// Tests only: the time limits of --version and of one compile.
void vujit_set_limits_for_test(int version_ms, int compile_ms);
// Tests only: the target text in place of this machine's; no helper process
// (reaper 0); a pause of window_ms between a compiler's start and its
// registration in this process.
void vujit_set_target_for_test(const char *target);
void vujit_set_spawn_for_test(int reaper, int window_ms);
// The root folder set by a test, "" when none.
const char *vujit_test_root();
