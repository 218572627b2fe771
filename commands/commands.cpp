#include "commands.h"

#include <cstdio>

#include "../app/shell.h"

int run_command(const CommandLine &)
{
    fputs("charedit: this mode is not built yet\n", stderr);
    return EXIT_FAILED;
}
