// Option words, first match wins; an option missing its argument becomes the
// executable path itself.
#include "options.h"

#include <cstdlib>
#include <cstring>

#include "gs/display/press.h"
#include "log.h"
#include "program.h"

// Turns the command line into a StartOptions in one pass from left to right. A repeated option
// overwrites the earlier value, except that shot lists add up through the running count. Verbosity
// and tracing go straight to globals.
int shot_list_parse(const char *list, int32_t *shots, int count)
{
    const char *p = list;
    while (*p && count < 64) {
        char *end;
        long v = strtol(p, &end, 10);  // no digits gives 0 and leaves end at p
        shots[count++] = (int32_t)v;
        if (!*end) break;
        // Skips one separator of any kind, which also guarantees progress: "5,,7" gives 5, 0, 7,
        // and a trailing comma adds nothing.
        p = end + 1;
    }
    return count;
}

void options_parse(int argc, char **argv, const char *image_default, StartOptions *o)
{
    *o = StartOptions{};
    // The string fields point at this default or into argv and are not copied, so both must
    // outlive o.
    o->image_path = image_default;
    o->replay_warmup = 30;
    for (int i = 1; i < argc; i++) {
        const char *w = argv[i];
        bool has_arg = i + 1 < argc;
        if (!strcmp(w, "-q")) log_level = 0;
        else if (!strcmp(w, "-v")) log_level = 2;
        else if (!strcmp(w, "-vv")) log_level = 3;
        else if (!strcmp(w, "--trace")) trace_on = 1;
        else if (!strcmp(w, "--press") && has_arg) press_list_parse(argv[++i]);
        else if (!strcmp(w, "--shot") && has_arg) o->shot_count = shot_list_parse(argv[++i], o->shots, o->shot_count);
        else if (!strcmp(w, "--iso") && has_arg) o->image_path = argv[++i];
        else if (!strcmp(w, "--compile-vu")) o->compile_vu = 1;
        else if (!strcmp(w, "--gen-vu") && has_arg) o->gen_vu_dir = argv[++i];
        else if (!strcmp(w, "--sources") && has_arg) o->sources_dir = argv[++i];
        else if (!strcmp(w, "--gs-replay") && has_arg) {
            o->replay_file = argv[++i];
            // The warm-up count is optional; a following word such as "-v" is left for the next
            // round.
            if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') o->replay_warmup = atoi(argv[++i]);
        } else o->exe_path = w;
    }
}
