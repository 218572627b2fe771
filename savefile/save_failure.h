// The one error route of the save file's operations (load, save, lock): the
// reason for the last failure, one line, read with save_failure_text().
#pragma once

#include <cstdarg>

// Records why, printf-style. Returns -1.
__attribute__((format(gnu_printf, 1, 2)))  // C99 formats, on MinGW too
int save_fail(const char *format, ...);

// save_fail with the arguments already taken. Returns -1.
__attribute__((format(gnu_printf, 1, 0)))
int save_fail_v(const char *format, va_list args);

// The reason for the last failure of the save file's operations, one line.
const char *save_failure_text();
