/*
 * Keeps the reason for the last failure in one fixed buffer: each call formats over the previous
 * text, truncated to fit, and returns -1.
 */
#include "save_failure.h"

#include <cstdio>

#include "path_size.h"

static char failure_text[FAILURE_TEXT_SIZE];

int save_fail_v(const char *format, va_list args)
{
    vsnprintf(failure_text, sizeof failure_text, format, args);
    return -1;
}

int save_fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    save_fail_v(format, args);
    va_end(args);
    return -1;
}

const char *save_failure_text() { return failure_text; }
