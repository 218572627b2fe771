// What the record (save_file.cpp) and the saves by path the tests drive
// share besides their one error route (failure.h); the rest of the
// program uses save_file.h.
#pragma once

#include <sys/stat.h>

// Opens path for reading without blocking on FIFOs and checks it is a
// regular file of at least min_size bytes, whose status it puts in st.
// Returns the descriptor, or -1 with the reason recorded.
int open_regular_file(const char *path, struct stat *st, long long min_size);
