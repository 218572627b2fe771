// The modes that show and change values: --show, --set and --import.
#pragma once

#include "command_line.h"

// Each runs its mode and returns the exit status.
int run_show(const CommandLine &line);
int run_set(const CommandLine &line);
int run_import(const CommandLine &line);
