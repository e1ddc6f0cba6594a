// The install without a window: one line per step on standard output.
#pragma once

#include "installer.h"

// Exit statuses of the command-line install.
enum CliStatus { cli_done = 0, cli_usage = 1, cli_rejected = 2, cli_copy_failed = 3 };

int install_cli(const QString &image_path, const Options &options);

// Runs the command-line install from main's argument words (program name first).
int run_install_command(int &argc, char **argv, const QStringList &words);
