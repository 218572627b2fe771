// The modes that work on backups: --backups, --restore and --diff.
#pragma once

#include "command_line.h"

// Each runs its mode and returns the exit status.
int run_list_backups(const CommandLine &line);
int run_restore(const CommandLine &line);
int run_diff(const CommandLine &line);
