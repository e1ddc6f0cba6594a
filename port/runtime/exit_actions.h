// Work that must happen however the process ends: a normal exit, the Exit
// syscall or a fatal stop (the last two leave through _exit, so atexit never
// runs for them).
#pragma once

// Adds an action (at most 16; later ones are refused with a log line). The
// first one also registers the list with atexit.
void exit_action_add(void (*fn)());
// Runs every action once, newest first; later calls do nothing.
void exit_actions_run();
