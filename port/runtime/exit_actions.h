// Work that must happen however the process ends: a normal exit, the Exit
// syscall or a fatal stop (the last two leave through _exit, so atexit never
// runs for them).
#pragma once

// Adds an action (at most 16; later ones are refused with a log line). The
// first one also registers the list with atexit.
void exit_action_add(void (*fn)());
// Runs every action once, newest first; later calls wait for that run to end
// and do nothing more.
void exit_actions_run();

// SIGTERM and SIGINT end the process in every mode within moments: a thread of
// its own runs the exit actions, then the process dies of the signal. A second
// signal ends it at once. Call before SDL starts; 0, or -1 after a log line.
int exit_on_signals();
