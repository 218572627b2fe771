// Why no display could be reached: said by the window's set-up and by the
// desktop dialogs alike, so it lives with the program, not its window module.
#include <cstdio>
#include <cstdlib>

#include "shell.h"

void describe_missing_display(char *out, size_t size, const char *cannot)
{
    const char *display = getenv("DISPLAY");
    if (!display || !*display)
        snprintf(out, size, "%s: no display (DISPLAY is not set).", cannot);
    else
        snprintf(out, size, "%s: the display \"%s\" does not answer.", cannot, display);
}
