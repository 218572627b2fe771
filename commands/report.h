// The one route of the command-line modes' messages.
#pragma once

#include <string>

// Writes "charedit: MESSAGE" as one line on stderr, with what came from
// outside in it made printable. Returns status.
int report_line(int status, const std::string &message);
