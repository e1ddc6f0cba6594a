#include "exit_actions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "log.h"
#include "platform.h"

namespace {

constexpr int MAX_ACTIONS = 16;
std::mutex list_lock;
void (*actions[MAX_ACTIONS])();
int action_count;
// Held while the actions run, so a second caller (a signal during the Exit
// syscall) waits for them to finish instead of ending the process under them.
std::recursive_mutex run_lock;
bool ran;

void run_at_exit()
{
    exit_actions_run();
}

// The handler only writes the signal's number into a pipe: the clean-up runs
// on a thread of its own, where it may lock and write files.
int signal_pipe[2] = {-1, -1};

void on_signal(int sig)
{
    int saved = errno;
    unsigned char b = (unsigned char)sig;
    ssize_t n = write(signal_pipe[1], &b, 1);
    (void)n;
    errno = saved;
}

void *signal_thread(void *)
{
    unsigned char b = 0;
    while (read(signal_pipe[0], &b, 1) != 1) {
        if (errno != EINTR) pause_forever();
    }
    const int sig = b;
    log_printf("main", "%s: ending", sig == SIGINT ? "SIGINT" : "SIGTERM");
    exit_actions_run();
    fflush(nullptr);
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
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
    std::lock_guard<std::recursive_mutex> r(run_lock);
    if (ran) return;
    ran = true;
    void (*copy[MAX_ACTIONS])();
    int n;
    {
        std::lock_guard<std::mutex> g(list_lock);
        n = action_count;
        for (int i = 0; i < n; i++) copy[i] = actions[i];
    }
    for (int i = n - 1; i >= 0; i--) copy[i]();
}

int exit_on_signals()
{
    if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
        log_printf("main", "no clean end on signals: %s", strerror(errno));
        return -1;
    }
    pthread_t th;
    int err = pthread_create(&th, nullptr, signal_thread, nullptr);
    if (err) {
        log_printf("main", "no clean end on signals: %s", strerror(err));
        return -1;
    }
    thread_set_name(th, "signals");
    pthread_detach(th);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // One-shot: a second signal finds the default action and ends at once.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return 0;
}
