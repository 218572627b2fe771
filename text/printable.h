// Text that came from outside (a path, a label in a document, a sidecar)
// made safe to print on one line of a terminal.
#pragma once

#include <string>

// Returns text with control characters (C0, DEL, C1), bidirectional controls
// (U+061C, U+200E/F, U+202A..E, U+2066..9) and bytes that are not UTF-8
// escaped as \xNN or \u{NNNN}; everything else, backslashes too (Windows paths
// have them), stays as it is. The result is one line that cannot drive the
// terminal or reorder what follows it.
std::string printable(const std::string &text);
