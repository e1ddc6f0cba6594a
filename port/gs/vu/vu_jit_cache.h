// The compile service's files and compiler: the private cache folders, the
// clean-up of old hash folders, pid-named writes, gcc runs without a shell
// and the check of an object before it is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 for the cache's own file kinds: at least three characters ending in ".c",
// or at least four ending in ".so".
int vujit_is_cache_file(const char *name);

// Creates (mode 0700) and checks base and each level of rel below it ("a/b/c"):
// every level must be a directory, not a link, owned by this user and not
// writable by group or others. 1 when all pass; else 0 with the reason in why.
int vujit_prepare_folders(const char *base, const char *rel, char *why, size_t why_size);

// Writes data to folder/temp (created new, links not followed), then renames
// it to folder/name. 1 on success.
int vujit_write_file(const char *folder, const char *temp, const char *name, const void *data, size_t size);

// Clean-up of the vu folder: cache files and hash folders other than current
// go; in current only temporaries of processes that no longer run. Returns
// the number of files removed.
unsigned vujit_clean_folder(const char *vu_folder, const char *current);

// Forces a written file to the disk (before it is renamed into place); 1 on success.
int vujit_sync_file(const char *path);

// vu_jit_object.cpp: why an object cannot be loaded safely, or null. It must
// be an x86-64 ELF shared object whose headers and segments lie inside it.
const char *vujit_object_fault(const uint8_t *data, size_t size);
// The same for the file at path (a regular file, links not followed).
const char *vujit_check_object(const char *path);

// The first executable "gcc" in an absolute folder of PATH, 1 when found.
int vujit_find_gcc(char *out, size_t size);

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
// exit action.
void vujit_kill_compilers();
// 1 once vujit_kill_compilers ran: the program is exiting.
int vujit_compilers_stopped();

// Tests only, before the service starts: the folder the runtime sources are
// looked for in, and the compiler to run (empty: the defaults).
void vujit_set_paths_for_test(const char *root, const char *gcc);
// Tests only: the time limits of --version and of one compile.
void vujit_set_limits_for_test(int version_ms, int compile_ms);
// The root folder set by a test, "" when none.
const char *vujit_test_root();
