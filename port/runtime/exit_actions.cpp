#include "exit_actions.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "log.h"

namespace {

constexpr int MAX_ACTIONS = 16;
std::mutex list_lock;
void (*actions[MAX_ACTIONS])();
int action_count;
std::atomic<bool> ran;

void run_at_exit()
{
    exit_actions_run();
}

}  // namespace

void exit_action_add(void (*fn)())
{
    std::lock_guard<std::mutex> g(list_lock);
    if (action_count == MAX_ACTIONS) {
        log_printf("kernel", "exit action list full");
        return;
    }
    if (action_count == 0) atexit(run_at_exit);
    actions[action_count++] = fn;
}

void exit_actions_run()
{
    if (ran.exchange(true)) return;
    void (*copy[MAX_ACTIONS])();
    int n;
    {
        std::lock_guard<std::mutex> g(list_lock);
        n = action_count;
        for (int i = 0; i < n; i++) copy[i] = actions[i];
    }
    for (int i = n - 1; i >= 0; i--) copy[i]();
}
