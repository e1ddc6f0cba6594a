// The training option store: defaults, the "training" file in the data folder
// and the environment overrides.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "game/game_switches.h"
#include "game/training.h"
#include "game/training_internal.h"
#include "gs/display/display.h"
#include "runtime/platform.h"
#include "runtime/settings.h"

// Values by option index. Relaxed access is enough: training_options_load publishes the first
// values through loaded, and later steps change one value at a time.
std::atomic<int> training_options[TRAINING_OPTION_COUNT];
// -1 means no override and the stored mode counts; 0 forces training off and another value forces
// it on. It is not written to the file.
std::atomic<int> training_override{-1};

namespace {

constexpr int option_defaults[TRAINING_OPTION_COUNT] = {0, 1, 1, 1, 1, 0, 1, 1, 0, 1, 0};

// Set once the store holds its loaded values; load_lock makes the load run
// once when the main and the EE thread ask at the same time (innermost lock).
std::atomic<bool> loaded{false};
std::mutex load_lock;

int training_file_path(char *buf, size_t size)
{
    int n = data_file_path(buf, size, "training");
    // data_file_path returns a length as snprintf does, so a length of size or more means the path
    // was cut off; that counts as a failure, like -1.
    return n >= 0 && (size_t)n < size ? 0 : -1;
}

void read_file(int *v)
{
    char path[4200];
    if (training_file_path(path, sizeof path) != 0) return;
    FILE *f = open_regular_stream(path);
    if (!f) return;
    char line[16];
    // An empty or short file leaves the remaining entries of v at the defaults the caller put
    // there.
    if (fgets(line, sizeof line, f)) training_options_parse(line, v);
    fclose(f);
}

void env_option(Setting s, int *slot)
{
    // An unset setting leaves the slot alone, so the value from the file or the defaults stands.
    if (setting_set(s)) *slot = setting_on(s) ? 1 : 0;
}

void save()
{
    // While this setting is given, the values come from it and not from the file, so saving would
    // overwrite the player's own choices.
    if (setting_set(SETTING_TRAINING)) return;
    char path[4200];
    if (training_file_path(path, sizeof path) != 0) return;
    // The extra byte holds the newline, not a terminating zero; the whole array is written by its
    // size. The defaults would be written as 01111011010.
    char line[TRAINING_OPTION_COUNT + 1];
    for (int i = 0; i < TRAINING_OPTION_COUNT; i++) line[i] = (char)('0' + training_options[i].load(std::memory_order_relaxed));
    line[TRAINING_OPTION_COUNT] = '\n';
    write_file_replacing(path, line, sizeof line);
}

}  // namespace

void training_options_parse(const char *line, int *v)
{
    for (int i = 0; i < TRAINING_OPTION_COUNT && line[i]; i++) {
        char c = line[i];
        char last = i == OPT_BLOCK ? '2' : '1';
        // Values before the bad character are kept. "012" sets entries 0 and 1 and stops, since 2
        // is allowed for the block option alone; a newline stops the walk in the same way.
        if (c < '0' || c > last) return;
        v[i] = c - '0';
    }
}

void training_options_load()
{
    if (loaded.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(load_lock);
    // Checked again under the lock: a thread that waited here finds the other one's load done and
    // must not replace values stepped since.
    if (loaded.load(std::memory_order_relaxed)) return;
    int v[TRAINING_OPTION_COUNT];
    for (int i = 0; i < TRAINING_OPTION_COUNT; i++) v[i] = option_defaults[i];
    if (setting_set(SETTING_TRAINING)) {
        // The block option can only become 0 or 1 this way.
        int on = setting_on(SETTING_TRAINING) ? 1 : 0;
        // Options 5, 6 and 7 are left out and keep their defaults here, as the file is not read;
        // their own settings below can still change them.
        for (int i : {0, 1, 2, 3, 4, 8, 9, 10}) v[i] = on;
    } else {
        read_file(v);
    }
    env_option(SETTING_AUTOMASH, &v[OPT_AUTOMASH]);
    env_option(SETTING_REVIVAL, &v[OPT_REVIVAL]);
    env_option(SETTING_ZENTHRACOUNTER, &v[OPT_ZENTHRA_COUNTER]);
    for (int i = 0; i < TRAINING_OPTION_COUNT; i++) training_options[i].store(v[i], std::memory_order_relaxed);
    // Must come after the stores: the release here pairs with the acquire at the top, so a thread
    // that sees true also sees the loaded values.
    loaded.store(true, std::memory_order_release);
}

void training_options_forget()
{
    std::lock_guard<std::mutex> g(load_lock);
    loaded.store(false, std::memory_order_release);
    training_override.store(-1);
}

int training_option(int index)
{
    training_options_load();
    // The index is not checked, unlike in training_option_step; callers must pass one below
    // TRAINING_OPTION_COUNT.
    return training_options[index].load(std::memory_order_relaxed);
}

bool training_active()
{
    int o = training_override.load(std::memory_order_relaxed);
    if (o != -1) return o != 0;
    return training_option(OPT_TRAINING_MODE) == 1;
}

void training_option_step(int index, int step)
{
    if (index < 0 || index >= TRAINING_OPTION_COUNT) return;
    training_options_load();
    if (index == OPT_TRAINING_MODE && training_override.load() == 1) {
        // Training chosen in the mode menu: this step turns it off.
        training_options[0].store(0);
        // Without this training_active() would go on answering true, whatever the store holds.
        training_override.store(-1);
    } else {
        int m = index == OPT_BLOCK ? 3 : 2;
        int v = training_options[index].load(std::memory_order_relaxed);
        // Adding m before the remainder lets a step of -1 wrap: the block option goes from 0 to (0
        // + 3 - 1) % 3 = 2, and +1 takes 2 back to 0.
        training_options[index].store(((v + m + step) % m + m) % m);
    }
    save();
}

int option_automash()
{
    return training_option(OPT_AUTOMASH);
}

int option_revival()
{
    return training_option(OPT_REVIVAL);
}

int option_zenthra_counter()
{
    return training_option(OPT_ZENTHRA_COUNTER);
}
