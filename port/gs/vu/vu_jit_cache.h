// The compile service's files and compiler: the private cache folders, the
// clean-up of old hash folders, pid-named writes and gcc runs without a shell.
#pragma once

#include <cstddef>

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

// The first executable "gcc" in an absolute folder of PATH, 1 when found.
int vujit_find_gcc(char *out, size_t size);
// The compiler's "--version" output (at most size - 1 bytes), 1 on success.
int vujit_gcc_version(const char *gcc, char *out, size_t size);
// gcc with the service's options from source to object; ahead-of-time jobs
// run at a lower priority. 1 only for a normal exit with status 0.
int vujit_compile(const char *gcc, const char *source, const char *object, int lowered);

// Tests only, before the service starts: the folder the runtime sources are
// looked for in, and the compiler to run (empty: the defaults).
void vujit_set_paths_for_test(const char *root, const char *gcc);
// The root folder set by a test, "" when none.
const char *vujit_test_root();
