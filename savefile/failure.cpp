/*
 * Stores the last failure's reason in one static string that each call overwrites; errno is kept
 * as it was and -1 is returned.
 */
#include "failure.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

static std::string text;  // the last failure's reason

int fail(const char *format, ...)
{
    const int saved = errno;
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    // The first pass only measures; the second formats from the copied list, since the first pass
    // used up args.
    const int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::vector<char> formatted(length > 0 ? (size_t)length + 1 : 1, '\0');
    if (length > 0)
        vsnprintf(formatted.data(), formatted.size(), format, again);
    va_end(again);
    text.assign(formatted.data());
    errno = saved;
    return -1;
}

int fail(const std::string &reason)
{
    const int saved = errno;
    text = reason;
    errno = saved;
    return -1;
}

const char *failure_text() { return text.c_str(); }
