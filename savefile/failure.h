// The one error route of every layer (the save file's operations, the
// backups, a transaction, the window's set-up): the reason for the last
// failure, one line, read with failure_text(). A layer that fails because a
// lower one did leaves the lower one's reason; one that knows more records
// its own over it.
#pragma once

#include <string>

// Records why, printf-style. Returns -1, errno as it was.
__attribute__((format(gnu_printf, 1, 2)))  // C99 formats, on MinGW too
int fail(const char *format, ...);

// Records text as it is, never read as a format (a path may hold '%').
// Returns -1, errno as it was.
int fail(const std::string &text);

// The reason for the last failure, one line (paths as they are: print it
// through printable()). The next failure recorded replaces it: keep a copy
// across a step that may fail.
const char *failure_text();
