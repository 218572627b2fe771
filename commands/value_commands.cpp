#include <cstdio>

#include "../app/shell.h"
#include "commands.h"

static int not_built()
{
    fputs("charedit: this mode is not built yet\n", stderr);
    return EXIT_FAILED;
}

int run_show(const CommandLine &) { return not_built(); }
int run_set(const CommandLine &) { return not_built(); }
int run_import(const CommandLine &) { return not_built(); }
