// The steps every use of a saved game starts with, the window's and those of
// the command-line modes alike.
#pragma once

// Takes path as the file to work on and refuses one that cannot be a saved
// game. Returns 0, or -1 with the reason in failure_text().
int open_character_file(const char *path);

// Reads the character from save_path: the fields, their texts, and the
// catalogue with its display lines. Returns 0, or -1 with the reason in
// failure_text().
int load_character();
