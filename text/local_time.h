// Times as the user reads them: local, to the second.
#pragma once

#include <ctime>
#include <string>

constexpr size_t LOCAL_TIME_SIZE = 20;  // "YYYY-MM-DD HH:MM:SS" and terminator

// Returns when as "YYYY-MM-DD HH:MM:SS" in local time, or "(unknown time)".
std::string local_time_text(time_t when);
