#include <cstdio>

#include "../app/shell.h"
#include "commands.h"

static int not_built()
{
    fputs("charedit: this mode is not built yet\n", stderr);
    return EXIT_FAILED;
}

int run_list_backups(const CommandLine &) { return not_built(); }
int run_restore(const CommandLine &) { return not_built(); }
