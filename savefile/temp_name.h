// New files under temporary names: a prefix and random letters or digits,
// a taken name stepped over. Below the table of file calls, whose
// implementations make their own files with it too.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

struct Folder;

// The letters or digits that make_temp_at adds to a prefix.
constexpr size_t TEMP_RANDOM_LENGTH = 6;

// How make_temp_at opens: file_ops.open_at's contract.
typedef int (*OpenAt)(const Folder &folder, const char *name, int flags, mode_t mode);

// Makes a new empty file, private to the user, in folder, named prefix and
// TEMP_RANDOM_LENGTH random letters or digits; a taken name is stepped over.
// Opens through open_at: file_ops.open_at, or an implementation of the
// table's own call (it makes its own files with its own calls, not the
// table's again). Returns its descriptor (read-write) with its name in out,
// or -1 with errno set (ENAMETOOLONG: the name is too long there).
int make_temp_at(const Folder &folder, const std::string &prefix, std::string &out, OpenAt open_at);
